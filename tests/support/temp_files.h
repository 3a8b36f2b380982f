// Files the end-to-end tests make and read back.
#pragma once

#include <string>

// `name` in the test's temporary folder, unique to this process.
std::string tempPath(const std::string& name);

// The whole file as bytes; empty when it cannot be read.
std::string fileContents(const std::string& path);
