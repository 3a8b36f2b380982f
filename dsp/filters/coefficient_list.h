// Coefficient lists of `fir` and `iir`: decimal numbers separated by blanks,
// commas or both; a word that is not a number counts as 0.
#pragma once

#include <vector>

namespace filters {

std::vector<float> parseCoefficientList(const char* text);

// "_UP" and "_DWN" are the variant commands every object receives; for the
// list filters they carry no list.
bool isVariantCommand(const char* text);

}  // namespace filters
