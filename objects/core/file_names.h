// The list of file names a recorder is given by text commands.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "objects/core/qel_error.h"

namespace file_names {

// "reset" empties the list; otherwise `text` is added, the first name given
// replacing the default name that stands in the list until then. Beyond
// `maxNames` names `fullText` is raised and the list stays as it was.
inline void take(std::vector<std::string>& names, bool& placeholder, const char* text, int maxNames,
                 const char* fullText) {
    if (std::strcmp(text, "reset") == 0) {
        names.clear();
        placeholder = false;
        return;
    }
    if (placeholder) {
        names.clear();
        placeholder = false;
    }
    if (static_cast<int>(names.size()) >= maxNames) throw QelError(fullText);
    names.emplace_back(text);
}

}  // namespace file_names
