// Table dumps: a 16-bit mono PCM WAV file, one "<value>" element per line, or
// "index,value" lines. Files are written beside their final name and renamed
// into place, so a failed save never leaves a partial file under that name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tableio {

enum DumpFormat { kWavDump = 0, kValueLines = 1, kIndexedLines = 2 };

// The 16-bit sample of a table value: beyond +-1 clipped to +-32767, else
// value * 32767 truncated toward zero (NaN becomes 0).
int16_t pcmSample(float value);

// The whole file: throws QelError with a clear text when it cannot be
// written; the file named `path` is then as it was before.
void writeDump(const std::string& path, DumpFormat format, std::span<const float> values, int32_t sampleRate);

}  // namespace tableio
