/*
 * Keeps a libmpg123 handle inside a caller-owned mpstr and decodes through it. InitMP3 makes a
 * fresh feed-mode handle, decodeMP3 pushes compressed bytes in and takes 16-bit samples out, and
 * ExitMP3 frees the handle. InitMP3 must succeed before decoding and may be called again on the
 * same state to start afresh, as it releases the old handle first.
 */
#include "objects/tables/mpglib.h"

#include <mpg123.h>

namespace mpglib {

namespace {

bool initialiseLibrary() {
    // The static runs mpg123_init once per process; a failure is remembered, so later InitMP3
    // calls fail too.
    static const bool initialised = mpg123_init() == MPG123_OK;
    return initialised;
}

}  // namespace

bool InitMP3(mpstr* mp) {
    ExitMP3(mp);
    if (!initialiseLibrary()) return false;
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle) return false;
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_SKIP_ID3V2, 0.0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    // With the format table emptied above, only signed 16-bit output remains possible, which lets
    // callers count two bytes per sample.
    for (size_t i = 0; i < count; ++i) mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle) != MPG123_OK) {
        mpg123_delete(handle);
        return false;
    }
    mp->handle = handle;
    mp->channels = 0;
    mp->rate = 0;
    return true;
}

int decodeMP3(mpstr* mp, const char* in, int isize, char* out, int osize, int* done) {
    *done = 0;
    if (!mp->handle || isize < 0 || osize <= 0) return MP3_ERR;
    const unsigned char* input = reinterpret_cast<const unsigned char*>(in);
    size_t inputSize = in ? static_cast<size_t>(isize) : 0;
    // A format change produces no samples: decode again without new input.
    for (int attempt = 0; attempt < 4; ++attempt) {
        size_t decoded = 0;
        const int result = mpg123_decode(mp->handle, input, inputSize, reinterpret_cast<unsigned char*>(out),
                                         static_cast<size_t>(osize), &decoded);
        // The first call already handed over the input; passing it again would decode the same
        // bytes twice.
        input = nullptr;
        inputSize = 0;
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(mp->handle, &rate, &channels, &encoding) != MPG123_OK) return MP3_ERR;
            mp->rate = rate;
            mp->channels = channels;
        }
        // Samples count before the result code, so output that arrives together with
        // MPG123_NEED_MORE is not lost.
        if (decoded > 0) {
            *done = static_cast<int>(decoded);
            return MP3_OK;
        }
        if (result == MPG123_NEED_MORE) return MP3_NEED_MORE;
        if (result != MPG123_NEW_FORMAT && result != MPG123_OK) return MP3_ERR;
    }
    return MP3_NEED_MORE;
}

void ExitMP3(mpstr* mp) {
    if (mp->handle) mpg123_delete(mp->handle);
    mp->handle = nullptr;
}

}  // namespace mpglib
