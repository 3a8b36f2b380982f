/*
 * Sends one property of the connected table. Input 0 takes the table, input 1 asks for a report,
 * and `kout` reads the value under the record's lock. The size is also sent when a poll finds that
 * `lastChange` has moved. Readers of the other properties enlist themselves on construction, so
 * that a setter can walk the list of its property and pick those that hold its table.
 */
#include <algorithm>
#include <mutex>
#include <vector>

#include "objects/core/table_record.h"
#include "objects/tableprops/property_objects.h"

namespace tableprops {
namespace {

// Never destroyed: readers may outlive the static objects at process exit.
std::vector<PropertyReader*>& listOf(Property property) {
    static auto* const lists = new std::vector<PropertyReader*>[5];
    return lists[int(property)];
}

}  // namespace

const std::vector<PropertyReader*>& PropertyReader::readersOf(Property property) { return listOf(property); }

PropertyReader::PropertyReader(Property property, int id) : property_(property), id_(id) {
    kins = 2;
    kouts = 1;
    if (property_ != Property::kSize) listOf(property_).push_back(this);
}

PropertyReader::~PropertyReader() {
    auto& list = listOf(property_);
    // A size reader was not enlisted, so for it `remove` finds nothing and the erased range is
    // empty.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool PropertyReader::holds(float tableHandle) const {
    return table_.connected() && TableRegistry::bitsOf(table_.handle()) == TableRegistry::bitsOf(tableHandle);
}

void PropertyReader::noteNewTable(float before) {
    if (property_ == Property::kSize && table_.connected() && !holds(before)) triggered_ = true;
}

bool PropertyReader::kin(float value, int index) {
    if (index == 0) {
        // A newly connected table is reported even when its content is as old
        // as the last one seen; the warning still leaves the new table in force.
        const float before = table_.handle();
        try {
            (void)table_.accept(value, kNotATable, kTwoTables);  // noted below, refused or not
        } catch (...) {
            // `accept` can put the new table in force and still throw its warning, so the change
            // is noted on this path too; otherwise the size would wait for the next change of
            // content.
            noteNewTable(before);
            throw;
        }
        noteNewTable(before);
        return false;
    }
    if (index != 1 || !table_.record()) return false;
    if (property_ == Property::kSize) triggered_ = true;
    return true;
}

bool PropertyReader::kout(float* value, int index) {
    TableRecord* record = table_.record();
    if (index != 0 || !record) return false;
    std::lock_guard<std::recursive_mutex> hold(record->lock);
    switch (property_) {
        case Property::kSize:
            // With `lastChange` and `reportedChange_` both at 8 a poll sends nothing. A request at
            // input 1 sets `triggered_`, one report goes out, and the next poll is quiet again.
            if (!triggered_ && record->lastChange == reportedChange_) return false;
            reportedChange_ = record->lastChange;
            triggered_ = false;
            *value = float(record->size());
            return true;
        case Property::kSampleRate: *value = float(record->sampleRate); return true;
        case Property::kBaseFreq: *value = record->baseFreq; return true;
        case Property::kLoopStart: *value = record->loopStart; return true;
        case Property::kLoopEnd: *value = record->loopEnd; return true;
    }
    return false;
}

}  // namespace tableprops
