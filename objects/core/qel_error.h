// The error type objects throw. It owns a copy of its text (cut so that "_",
// the text and the terminating zero fit a 2048-byte reply buffer), so texts
// formatted at run time outlive the throw. Plain `const char*` literals may be
// thrown too; the engine catches both and everything else.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

class QelError {
public:
    static constexpr int kMaxText = 2046;

    explicit QelError(const char* text) {
        std::snprintf(text_, sizeof text_, "%s", text ? text : "");
    }

    // printf-style; the result is cut to kMaxText characters.
    static QelError format(const char* fmt, ...) __attribute__((format(printf, 1, 2))) {
        QelError e("");
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(e.text_, sizeof e.text_, fmt, args);
        va_end(args);
        return e;
    }

    const char* text() const { return text_; }

private:
    char text_[kMaxText + 1];
};
