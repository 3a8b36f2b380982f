/*
 * Finds one text field of an MP3 file and returns it as UTF-8. readText turns the field name into
 * frame ids through kNames and tries them on the ID3v2 tag, then tries the fixed 128-byte tag at
 * the end, until one lookup succeeds. findV2 loads the tag, walks its frames and passes the
 * matching one to frameText, which leaves the characters to decodeText. Each lookup seeks for
 * itself, so their order sets only the preference. A frame that is present but empty counts as
 * found and ends the search.
 */
#include "objects/tables/id3_reader.h"
#include "platform/regular_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tables::id3 {

namespace {

// Bounds the buffer in findV2: the size field can claim almost 256 MiB, and a tag over 16 MiB is
// treated as absent.
constexpr uint32_t kMaxTag = 16u << 20;

struct Names {
    const char* field;
    const char* v23[2];  // version 2.3 and 2.4 ids, in order of preference
    const char* v22;
    int v1;              // offset in the ID3v1 tag, or -1
    int v1Length;
};

// The ID3v1 offsets follow from the field lengths after the three bytes "TAG": 3 + 30 = 33, 63,
// 93, then 93 + 4 = 97. readText skips a null id, and findV1 refuses offset -1.
const Names kNames[] = {
    {"TITLE", {"TIT2", nullptr}, "TT2", 3, 30},     {"ARTIST", {"TPE1", nullptr}, "TP1", 33, 30},
    {"ALBUM", {"TALB", nullptr}, "TAL", 63, 30},    {"YEAR", {"TYER", "TDRC"}, "TYE", 93, 4},
    {"TRACK", {"TRCK", nullptr}, "TRK", -1, 0},     {"GENRE", {"TCON", nullptr}, "TCO", -1, 0},
    {"COMMENT", {"COMM", nullptr}, "COM", 97, 30},  {"COMPOSER", {"TCOM", nullptr}, "TCM", -1, 0},
};

// Writes one code point in one to four bytes: 0xE9 becomes C3 A9, with its top bits in the first
// byte and six bits in the second.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The first zero-terminated value of a text in `encoding`; `used` gets the
// bytes consumed including the terminator.
std::string decodeText(int encoding, const unsigned char* at, size_t length, size_t* used = nullptr) {
    std::string out;
    size_t i = 0;
    if (encoding == 1 || encoding == 2) {
        // Encoding 1 gets its byte order from the mark at the start; without a mark it is read as
        // little-endian.
        bool bigEndian = encoding == 2;
        if (encoding == 1 && length >= 2) {
            if (at[0] == 0xFF && at[1] == 0xFE) i = 2;
            else if (at[0] == 0xFE && at[1] == 0xFF) bigEndian = true, i = 2;
        }
        for (; i + 1 < length; i += 2) {
            uint32_t unit = bigEndian ? (at[i] << 8 | at[i + 1]) : (at[i + 1] << 8 | at[i]);
            if (unit == 0) {
                i += 2;
                break;
            }
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The length test keeps the second unit inside the text.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
                const uint32_t low = bigEndian ? (at[i + 2] << 8 | at[i + 3]) : (at[i + 3] << 8 | at[i + 2]);
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            appendUtf8(out, unit);
        }
    } else {
        for (; i < length; ++i) {
            if (at[i] == 0) {
                ++i;
                break;
            }
            // Encoding 3 is UTF-8 already and is copied; the remaining values are read as Latin-1,
            // one character per byte.
            if (encoding == 3) out += static_cast<char>(at[i]);
            else appendUtf8(out, at[i]);
        }
    }
    if (used) *used = std::min(i, length);
    return out;
}

// Seven bits per byte: 00 00 02 01 is 2 · 128 + 1 = 257.
uint32_t syncsafe(const unsigned char* b) { return (b[0] & 0x7F) << 21 | (b[1] & 0x7F) << 14 | (b[2] & 0x7F) << 7 | (b[3] & 0x7F); }
uint32_t big32(const unsigned char* b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

// Turns each FF 00 back into FF, so FF 00 00 becomes FF 00. It works in place because the write
// position never passes the read position.
void removeUnsynchronisation(std::vector<unsigned char>& data) {
    size_t to = 0;
    for (size_t from = 0; from < data.size(); ++from) {
        data[to++] = data[from];
        if (data[from] == 0xFF && from + 1 < data.size() && data[from + 1] == 0x00) ++from;
    }
    data.resize(to);
}

std::string frameText(const char* id, std::vector<unsigned char> data) {
    if (data.empty()) return "";
    const int encoding = data[0];
    if (std::strcmp(id, "COMM") == 0 || std::strcmp(id, "COM") == 0) {
        // Comment frames hold the encoding byte, three language bytes, a terminated description
        // and then the text. The first decodeText call is made only for the length it uses up.
        if (data.size() < 4) return "";
        size_t used = 0;
        decodeText(encoding, data.data() + 4, data.size() - 4, &used);  // the short description
        return decodeText(encoding, data.data() + 4 + used, data.size() - 4 - used);
    }
    return decodeText(encoding, data.data() + 1, data.size() - 1);
}

// The text of frame `wanted` in an ID3v2 tag at the file's start; false when there is none.
bool findV2(FILE* file, const char* wanted, std::string& result) {
    unsigned char header[10];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(header, 1, 10, file) != 10) return false;
    if (std::memcmp(header, "ID3", 3) != 0) return false;
    const int version = header[3];
    if (version < 2 || version > 4) return false;
    const uint32_t size = syncsafe(header + 6);
    if (size > kMaxTag) return false;
    std::vector<unsigned char> tag(size);
    if (std::fread(tag.data(), 1, size, file) != size) return false;
    // Up to version 2.3 the escaping covers the whole tag and must be undone before the frame
    // sizes are used as offsets; in 2.4 it is undone in the matching frame below.
    if (version < 4 && (header[5] & 0x80)) removeUnsynchronisation(tag);

    size_t at = 0;
    if (header[5] & 0x40) {  // extended header
        if (tag.size() < 4) return false;
        // In version 2.4 the size counts its own four bytes, in 2.3 it does not, hence the + 4.
        at = version == 4 ? syncsafe(tag.data()) : big32(tag.data()) + 4;
    }
    const size_t idLength = version == 2 ? 3 : 4;
    const size_t frameHeader = version == 2 ? 6 : 10;
    // A zero where an id should start means padding, which ends the frames.
    while (at + frameHeader <= tag.size() && tag[at] != 0) {
        const unsigned char* f = tag.data() + at;
        char id[5] = {};
        std::memcpy(id, f, idLength);
        const uint32_t length = version == 2 ? (f[3] << 16 | f[4] << 8 | f[5]) : version == 3 ? big32(f + 4) : syncsafe(f + 4);
        // The loop condition guarantees that the frame header fits, so this subtraction cannot
        // wrap.
        if (length > tag.size() - at - frameHeader) return false;
        if (std::strcmp(id, wanted) == 0) {
            std::vector<unsigned char> data(f + frameHeader, f + frameHeader + length);
            if (version == 3) {
                if (f[9] & 0xC0) return false;  // compressed or encrypted
                if ((f[9] & 0x20) && !data.empty()) data.erase(data.begin());  // group id
            } else if (version == 4) {
                if (f[9] & 0x0C) return false;  // compressed or encrypted
                if ((f[9] & 0x40) && !data.empty()) data.erase(data.begin());  // group id
                // The group byte and the four length bytes come before the text and are cut off
                // first, so that data[0] is the encoding when frameText reads it.
                if (f[9] & 0x01) data.erase(data.begin(), data.begin() + std::min<size_t>(4, data.size()));
                if ((f[9] & 0x02) || (header[5] & 0x80)) removeUnsynchronisation(data);
            }
            result = frameText(id, std::move(data));
            return true;
        }
        at += frameHeader + length;
    }
    return false;
}

// Fields have a fixed width and end at a zero byte or in spaces, which are trimmed. A file shorter
// than 128 bytes makes the seek fail and counts as having no tag.
bool findV1(FILE* file, int offset, int length, std::string& result) {
    unsigned char tag[128];
    if (offset < 0 || std::fseek(file, -128, SEEK_END) != 0 || std::fread(tag, 1, 128, file) != 128) return false;
    if (std::memcmp(tag, "TAG", 3) != 0) return false;
    std::string text;
    for (int i = 0; i < length && tag[offset + i] != 0; ++i) appendUtf8(text, tag[offset + i]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    result = text;
    return true;
}

}  // namespace

std::string readText(const std::string& path, const std::string& field) {
    FILE* file = platform::openRegularStream(path, "rb");
    if (!file) return "";
    std::string result;
    const Names* names = nullptr;
    for (const Names& n : kNames)
        if (field == n.field) names = &n;
    bool found = false;
    if (names) {
        // For YEAR this tries TYER before TDRC. A compressed or encrypted frame counts as not
        // found, so the search moves on.
        for (const char* id : names->v23)
            if (!found && id) found = findV2(file, id, result);
        if (!found) found = findV2(file, names->v22, result);
        if (!found) found = findV1(file, names->v1, names->v1Length, result);
    } else if ((field.size() == 3 || field.size() == 4)) {
        // Reached only for fields not in kNames, so YEAR, though four letters long, is never taken
        // as a frame id.
        found = findV2(file, field.c_str(), result);
    }
    std::fclose(file);
    return found ? result : "";
}

}  // namespace tables::id3
