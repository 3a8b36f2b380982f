// A registered table for the tests of this family.
#pragma once

#include <initializer_list>

#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"

struct TestTable {
    TableRecord record;
    explicit TestTable(std::initializer_list<float> values, int sampleRate = 0) {
        record.data = values;
        record.sampleRate = sampleRate;
        TableRegistry::add(record.handle());
    }
    ~TestTable() { TableRegistry::remove(record.handle()); }
    float handle() const { return record.handle(); }
};
