// Text tags of sound files for `audioFromDisk`'s "_getTag": Ogg Vorbis
// comments for names ending in ".ogg", ID3 text frames for names ending in
// ".mp3". Any other name, a file that does not open, or a switched-off
// library gives "".
#pragma once

#include <string>

namespace tables {

// Ogg: "META_LENGTH" is the length in samples; "year" is looked up as
// "Date"; otherwise the value of the first comment named `field` (without
// regard to case). MP3: the field in upper case (see id3::readText), and
// "META_LENGTH", the length in samples counted from the frame headers.
std::string getTag(const std::string& path, const std::string& field);

}  // namespace tables
