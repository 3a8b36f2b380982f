// A registered table for the tests of this family.
#pragma once

#include <initializer_list>
#include <vector>

#include "objects/core/testing/object_harness.h"

struct TestTable : harness::Table {
    explicit TestTable(std::initializer_list<float> values, int sampleRate = 0)
        : harness::Table(std::vector<float>(values), {sampleRate}) {}
};
