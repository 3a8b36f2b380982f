/*
 * Holds the table input and hands every other control value to the derived object, whose answer
 * then decides whether it fires. Its other two methods prepare an output block and interpret
 * port-change text.
 */
#include "dsp/tableio/table_access.h"

#include <cstring>

namespace tableio {

bool TableAccessObject::kin(float value, int index) {
    if (index == 0) {
        (void)table_.accept(value, "Error: this signal is not a table. Please remove this input-wire.",
                            "Error: WARNING: you have connected 2 or more tables to here. The last table is used; "
                            "after any disconnect, none is used.");  // refused or not, nothing else happens
        return false;
    }
    return valueArrived(value, index);
}

TableRecord* TableAccessObject::tableOrSilence(float* out) {
    TableRecord* table = table_.record();
    if (!table) std::memset(out, 0, sizeof(float) * size_t(buffersize));
    return table;
}

// Null text and a step past either bound return the count unchanged: with `most` 8, "_DWN" on 8
// stays 8.
int TableAccessObject::stepGroups(const char* text, int groups, int most) {
    if (!text) return groups;
    if (std::strcmp(text, "_DWN") == 0) return groups < most ? groups + 1 : groups;
    if (std::strcmp(text, "_UP") == 0) return groups > 0 ? groups - 1 : groups;
    return groups;
}

}  // namespace tableio
