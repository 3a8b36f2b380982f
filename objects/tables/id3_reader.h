// Text fields of MP3 files: ID3v2.2, 2.3 and 2.4 text frames at the start of
// the file, and the ID3v1 tag at its end when the first has no such field.
// Texts come back as UTF-8.
#pragma once

#include <string>

namespace tables::id3 {

// `field` is upper case: a name (TITLE, ARTIST, ALBUM, YEAR, TRACK, GENRE,
// COMMENT, COMPOSER) or a frame id ("TIT2", or "TT2" for version 2.2).
// "" when the file or the field is missing.
std::string readText(const std::string& path, const std::string& field);

}  // namespace tables::id3
