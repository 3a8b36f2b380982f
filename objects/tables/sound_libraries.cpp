/*
 * Builds a fresh set of back-end switches on each call, starting with all of them on and clearing
 * those named in the environment setting; an unset or empty setting and unknown names change
 * nothing.
 */
#include "objects/tables/sound_libraries.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace soundlib {

Availability current() {
    Availability available;
    const char* setting = std::getenv("QEL_DISABLE_LIBS");
    if (!setting) return available;
    const std::string names(setting);
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(start, end - start);
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "mpglib") available.mpglib = false;
        else if (name == "Libsnd") available.libsnd = false;
        else if (name == "vorbisfile") available.vorbisfile = false;
        else if (name == "id3wrap") available.id3wrap = false;
        // After the last name, start becomes size + 1 and ends the loop; an empty setting gives
        // one pass with an empty name.
        start = end + 1;
    }
    return available;
}

}  // namespace soundlib
