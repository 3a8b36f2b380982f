// One preset's stored messages, shared by the preset manager that keeps them
// and the engine that applies them. Each entry is "id message" or
// "id _ value"; an empty entry named an object that has since been deleted and
// is skipped.
#pragma once

#include <string>
#include <vector>

struct PresetList {
    std::vector<std::string> entries;
    int room = 0;  // entries the preset was defined for
};
