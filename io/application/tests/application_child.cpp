// A child for the application tests.
//   lines TEXT...       prints each TEXT as a line, then waits for its input to close
//   args FILE ...       writes every argument after FILE to FILE, one a line
//   flood               writes value lines without end, never reading its input
//   stubborn [FILE]     ignores SIGTERM and its input, waits to be killed (writes its id to FILE)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* mode = argv[1];
    if (std::strcmp(mode, "lines") == 0) {
        for (int i = 2; i < argc && argv[i][0]; ++i) std::printf("%s\n", argv[i]);
        std::fflush(stdout);
        char byte;
        while (read(0, &byte, 1) > 0) {
        }
        return 0;
    }
    if (std::strcmp(mode, "args") == 0 && argc > 2) {
        FILE* out = std::fopen(argv[2], "w");
        if (!out) return 1;
        for (int i = 3; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
        std::fclose(out);
        return 0;
    }
    if (std::strcmp(mode, "flood") == 0) {
        const char line[] = "<0 1 0 2 0 3\nnoise that is not a value line\n";
        for (;;)
            if (write(1, line, sizeof line - 1) < 0) return 1;
    }
    if (std::strcmp(mode, "stubborn") == 0) {
        signal(SIGTERM, SIG_IGN);
        if (argc > 2 && argv[2][0]) {
            FILE* out = std::fopen(argv[2], "w");
            if (out) {
                std::fprintf(out, "%d\n", int(getpid()));
                std::fclose(out);
            }
        }
        for (;;) pause();
    }
    return 2;
}
