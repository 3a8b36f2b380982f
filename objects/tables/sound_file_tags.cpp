/*
 * Answers one tag query per call, choosing the way by the ending of the file name: Ogg comments
 * through vorbisfile, MP3 text through the ID3 reader, and MP3 length by indexing the frames. The
 * Ogg and MP3 length helpers open the file afresh and close it before returning, so no state is
 * kept between calls. Failures come back as an empty string, the same answer as for an absent tag.
 */
#include "objects/tables/sound_file_tags.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cctype>
#include <cstdio>

#include "objects/tables/id3_reader.h"
#include "objects/tables/mp3_frames.h"
#include "objects/tables/sound_libraries.h"
#include "platform/regular_file.h"

namespace tables {

namespace {

bool endsWith(const std::string& text, const char* end) {
    const size_t length = std::char_traits<char>::length(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

std::string oggTag(const std::string& path, const std::string& field) {
    OggVorbis_File vorbis;
    FILE* file = platform::openRegularStream(path, "rb");
    if (!file) return "";
    if (ov_open(file, &vorbis, nullptr, 0) != 0) {
        std::fclose(file);  // a failed open leaves the file to its owner
        return "";
    }
    std::string result;
    if (field == "META_LENGTH") {
        result = std::to_string(static_cast<int>(ov_pcm_total(&vorbis, -1)));
    } else {
        const std::string name = strcasecmp(field.c_str(), "year") == 0 ? "Date" : field;
        const vorbis_comment* comments = ov_comment(&vorbis, -1);
        for (int i = 0; comments && i < comments->comments; ++i) {
            const std::string comment(comments->user_comments[i], static_cast<size_t>(comments->comment_lengths[i]));
            // The '=' must follow the name directly, so "artist" skips "ARTISTSORT=Sorted", whose
            // character at index 6 is 'S'. The size check comes first to keep that index inside
            // the comment.
            if (comment.size() > name.size() && comment[name.size()] == '=' &&
                strncasecmp(comment.c_str(), name.c_str(), name.size()) == 0) {
                result = comment.substr(name.size() + 1);
                break;
            }
        }
    }
    // Once ov_open succeeds the stream belongs to `vorbis` and ov_clear closes it; an fclose here
    // would close it twice.
    ov_clear(&vorbis);
    return result;
}

std::string mp3Length(const std::string& path) {
    const int file = platform::openRegularFile(path, O_RDONLY);
    if (file < 0) return "";
    struct stat info;
    unsigned char head[4096 + 2048 + 3];
    std::string result;
    if (fstat(file, &info) == 0) {
        const ssize_t got = pread(file, head, 4096, 0);
        const int64_t start = mp3::audioStart(head, got > 0 ? static_cast<int>(got) : 0);
        const ssize_t searched = pread(file, head, 2048 + 3, start);
        // The 3 bytes beyond 2048 let a header starting at p = 2047 be read whole, up to
        // head[2050]. A failed read gives -1 and no pass.
        for (ssize_t p = 0; p + 4 <= searched && p < 2048; ++p) {
            const uint32_t h = uint32_t(head[p]) << 24 | head[p + 1] << 16 | head[p + 2] << 8 | head[p + 3];
            if (!mp3::validHeader(h)) continue;
            mp3::Mp3FrameIndex index;
            // The index is given this descriptor, so complete() and totalSamples() must run before
            // the close below.
            index.start(file, start + p, info.st_size);
            index.complete();
            result = std::to_string(index.totalSamples());
            break;
        }
    }
    ::close(file);
    return result;
}

}  // namespace

std::string getTag(const std::string& path, const std::string& field) {
    const soundlib::Availability available = soundlib::current();
    if (endsWith(path, ".ogg")) return available.vorbisfile ? oggTag(path, field) : "";
    if (!endsWith(path, ".mp3") || !available.id3wrap) return "";
    std::string upper = field;
    // toupper takes values in the range of unsigned char; passing a negative char would be
    // undefined.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "META_LENGTH") return mp3Length(path);
    return id3::readText(path, upper);
}

}  // namespace tables
