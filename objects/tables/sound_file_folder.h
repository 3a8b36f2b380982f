// The folder from which the sound-file reader of the `sample` and `hrtf`
// generators loads its run-time libraries: the working folder handed to the
// most recently made `table` object. One setting for the whole process.
#pragma once

#include <string>

namespace tables {

void setSoundFileFolder(const char* folder);
std::string soundFileFolder();  // "." until a table sets it

}  // namespace tables
