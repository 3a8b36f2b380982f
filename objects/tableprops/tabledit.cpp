#include "objects/core/refusal.h"
#include "objects/tableprops/tabledit.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/tables/table_definition.h"

namespace tableprops {
namespace {

int truncated(float value) {
    if (value != value) return -1;  // NaN names no argument
    if (value >= float(INT_MAX)) return INT_MAX;
    if (value <= float(INT_MIN)) return INT_MIN;
    return int(value);
}

}  // namespace

bool TableEdit::kin(float value, int index) {
    if (index == 0) {
        (void)table_.accept(value, "Error: this signal is not a table. Please remove this input-wire.",
                            "Error: WARNING: you have connected 2 or more tables to here. The last table is used; "
                            "after a disconnect, none is used.");  // refused or not, nothing else happens
        return false;
    }
    if (index < 0 || index >= kins) return false;
    TableRecord* record = table_.record();
    if (!automatic_ && index == kins - 1) {
        if (record) remake(*record);
    } else if (index % 2 == 1) {
        argument_[(index - 1) / 2] = truncated(value);
    } else if (record) {
        setArgument(*record, index, value);  // refused or not, nothing else happens
    }
    return false;
}

bool TableEdit::setArgument(TableRecord& record, int input, float value) {
    const int n = argument_[(input - 1) / 2];
    float previous;
    {
        std::lock_guard<std::recursive_mutex> hold(record.lock);
        const int count = int(record.arguments.size());
        if (n < 0 || n >= count)
            return refusal::refuseFormat(
                "tabledit:: input %i: the argument number (%i) does not exist (only %i exist).", input, n, count);
        previous = record.arguments[n].value;
        record.arguments[n].value = value;
    }
    if (!automatic_) return true;
    try {
        remake(record);
    } catch (...) {
        // The table keeps its content, so its definition stays the one that made it.
        std::lock_guard<std::recursive_mutex> hold(record.lock);
        if (n < int(record.arguments.size()) && record.arguments[n].value == value) record.arguments[n].value = previous;
        throw;
    }
    return true;
}

void TableEdit::remake(TableRecord& record) {
    // Messages are cut to fit a buffer of 1024 characters.
    try {
        tables::remake(record);
    } catch (const QelError& e) {
        throw QelError::format("tabledit:: %.1012s", e.text());
    } catch (const char* text) {
        throw QelError::format("tabledit:: %.1012s", text ? text : "");
    }
}

// Automatic forms have 3, 5, 7 or 9 inputs, manual forms 3, 4, 6 or 8 (the last a trigger).
bool TableEdit::conversate(char* text) {
    if (!text) return false;
    const bool up = std::strcmp(text, "_UP") == 0;
    const bool down = std::strcmp(text, "_DWN") == 0;
    if (!up && !down) return false;
    if (kins == 3) {
        automatic_ = up;
        kins = up ? 5 : 4;
    } else if (automatic_) {
        if (up && kins < 9) kins += 2;
        if (down) kins -= 2;
    } else if (up) {
        kins = kins == 4 ? 3 : kins - 2;
    } else if (kins < 8) {
        kins += 2;
    }
    return false;
}

}  // namespace tableprops
