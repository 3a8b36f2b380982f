/*
 * Puts the process id into each name, so test processes running side by side keep apart, and reads
 * files back in binary.
 */
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "/qel_" + std::to_string(getpid()) + "_" + name;
}

std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}
