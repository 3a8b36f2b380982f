#include "dsp/tableio/table_to_disk.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "dsp/common/constants.h"
#include "dsp/tableio/table_dump.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/core/text.h"

namespace tableio {

TableToDisk::TableToDisk() { kins = 3; }

bool TableToDisk::kin(float value, int index) {
    switch (index) {
    case 0:
        table_.receive(value, "tableToDisk:: 1st input: this signal is not a table. Please remove this input-wire.",
                       "tableToDisk:: 1st input: WARNING: you have connected 2 or more tables to here. The last "
                       "table is used; after a disconnect, none is used.");
        break;
    case 1:
        save();
        break;
    case 2:
        if (value < 0.0f) throw QelError("tableToDisk:: 2nd input: you cannot enter a value lower than 0.0");
        if (!(value <= 2.0f)) throw QelError("tableToDisk:: 2nd input: you cannot enter a value higher than 2.0");
        format_ = int(value);
        break;
    default:
        break;
    }
    return false;
}

void TableToDisk::save() {
    TableRecord* table = table_.record();
    if (!table) throw QelError("tableToDisk:: 2nd input: no table given.");
    // Copy under the lock and write outside it: the audio thread never waits for the disk.
    std::vector<float> values;
    int32_t sampleRate;
    {
        std::lock_guard<std::recursive_mutex> guard(table->lock);
        values = table->data;
        sampleRate = table->sampleRate;
    }
    if (sampleRate <= 0) sampleRate = dsp::kDefaultSampleRate;  // a table without a rate of its own
    writeDump(fileName_, DumpFormat(format_), values, sampleRate);
}

bool TableToDisk::conversate(char* text) {
    if (!text) return false;
    if (std::strcmp(text, "_UP") == 0 || std::strcmp(text, "_DWN") == 0) return false;
    const size_t length = strnlen(text, text::kBufferSize - 1);
    if (length == 0) throw QelError("tableToDisk:: the file name is empty.");
    const std::string candidate(text, length);
    struct stat existing;
    const bool folder =
        text[length - 1] == '/' || (stat(candidate.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode));
    if (folder)
        throw QelError::format("tableToDisk:: the file name names a folder, not a file: %.*s", int(length), text);
    fileName_ = candidate;
    return false;
}

}  // namespace tableio
