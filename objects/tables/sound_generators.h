// The generators that fill a table from a sound file: `sample` (any file the
// sound-file reader knows) and `hrtf` (one head-related impulse response out
// of the "compact" or "diffuse" set under the working folder).
#pragma once

#include <string>
#include <vector>

#include "objects/core/table_record.h"

namespace tables::gen {

void sample(TableContent& out, const std::vector<TableArg>& arguments);
void hrtf(TableContent& out, const std::vector<TableArg>& arguments);

// The file name in a `sample` argument text: the first word, or the text
// between a leading double quote and the next one.
std::string sampleFileName(const std::string& text);

// The impulse response `hrtf` reads for the given arguments: the file name
// relative to `folder` ("." gives a name without folder) and the channel.
struct HrtfChoice {
    std::string file;
    int channel = 0;
};
HrtfChoice chooseHrtf(const std::string& folder, int elevation, int azimuth, bool diffuse, int leftRight);

}  // namespace tables::gen
