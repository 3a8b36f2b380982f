// Saves a whole table to a file. Control 0: table; control 1: save now (any
// value); control 2: format (0 WAV, 1 value elements, 2 index,value lines).
// Any text other than "_UP" and "_DWN" is the new file name, used as given.
#pragma once

#include <string>

#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

namespace tableio {

class TableToDisk : public PatchObject {
public:
    TableToDisk();
    bool kin(float value, int index) override;
    bool conversate(char* text) override;

private:
    void save();

    TableInput table_;
    std::string fileName_ = "tablenoname.wav";
    int format_ = 0;
};

}  // namespace tableio
