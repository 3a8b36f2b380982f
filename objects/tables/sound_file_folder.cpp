#include "objects/tables/sound_file_folder.h"

#include <mutex>

namespace tables {

namespace {

// Tables are made on the command thread, but `tabledit` may make a sample
// table again on the control thread, which reads the folder.
std::mutex& folderLock() {
    static std::mutex lock;
    return lock;
}

std::string& folder() {
    static std::string value = ".";
    return value;
}

}  // namespace

void setSoundFileFolder(const char* newFolder) {
    std::lock_guard<std::mutex> hold(folderLock());
    folder() = newFolder ? newFolder : ".";
}

std::string soundFileFolder() {
    std::lock_guard<std::mutex> hold(folderLock());
    return folder();
}

}  // namespace tables
