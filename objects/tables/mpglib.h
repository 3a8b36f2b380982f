// The MPEG audio decoder calls the sound-file reader is written against
// (prepare, decode a piece, release), made over libmpg123 in feed mode with
// 16-bit output. Gapless trimming and the info frame's special meaning are
// off, so every frame decodes to its full sample count and the sample
// numbers of the MP3 frame index match the decoded stream exactly.
#pragma once

#include <cstdint>

struct mpg123_handle_struct;

namespace mpglib {

constexpr int MP3_ERR = -1;
constexpr int MP3_OK = 0;
constexpr int MP3_NEED_MORE = 1;

struct mpstr {
    mpg123_handle_struct* handle = nullptr;
    int channels = 0;  // known after the first successful decode
    long rate = 0;
};

// Prepares the state for a new stream; false when the decoder cannot be made.
bool InitMP3(mpstr* mp);

// Feeds `isize` bytes (may be 0) and decodes into `out` (at most `osize`
// bytes). MP3_OK: `*done` bytes of interleaved 16-bit samples; MP3_NEED_MORE:
// more input is needed; MP3_ERR: error or end.
int decodeMP3(mpstr* mp, const char* in, int isize, char* out, int osize, int* done);

void ExitMP3(mpstr* mp);

}  // namespace mpglib
