/*
 * Splits a text into words at separators and reads one number from each; runs of separators count
 * as one, so "1,,2" gives two values.
 */
#include "dsp/filters/coefficient_list.h"

#include <cstring>

#include "objects/core/text.h"

namespace filters {

namespace {
bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::vector<float> parseCoefficientList(const char* text) {
    std::vector<float> values;
    const char* at = text;
    while (*at) {
        while (*at && isSeparator(*at)) ++at;
        // Trailing separators end here instead of adding a zero.
        if (!*at) break;
        values.push_back(text::readFloat(at));
        while (*at && !isSeparator(*at)) ++at;
    }
    return values;
}

bool isVariantCommand(const char* text) { return std::strcmp(text, "_UP") == 0 || std::strcmp(text, "_DWN") == 0; }

}  // namespace filters
