// Which sound-file back ends this process may use. Every library is linked;
// the setting QEL_DISABLE_LIBS (comma-separated among "mpglib", "Libsnd",
// "vorbisfile" and "id3wrap") switches single ones off, so the paths for a
// missing library can be exercised. Read afresh by every reader and tag query.
#pragma once

namespace soundlib {

struct Availability {
    bool mpglib = true;      // MPEG audio decoding
    bool libsnd = true;      // libsndfile reading and writing
    bool vorbisfile = true;  // Ogg Vorbis decoding and comments
    bool id3wrap = true;     // MP3 text tags
};

Availability current();

}  // namespace soundlib
