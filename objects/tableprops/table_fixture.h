// For the tests of this family: a `table` object registered as the engine
// registers it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "objects/core/table_registry.h"
#include "objects/core/testing/object_harness.h"
#include "objects/tables/table_object.h"

namespace tableprops::testing {

struct Table {
    tables::TableObject object{ObjectContext{}};
    Table() { TableRegistry::add(handle()); }
    explicit Table(const std::string& definition) : Table() { send(definition); }
    ~Table() { TableRegistry::remove(handle()); }
    float handle() {
        float value = 0;
        object.kout(&value, 0);
        return value;
    }
    TableRecord& record() { return object.record(); }
    void send(const std::string& command) { harness::say(object, command); }

    // Read under the table's lock, for tables another thread may change.
    std::vector<float> data() {
        std::lock_guard<std::recursive_mutex> hold(record().lock);
        return record().data;
    }
    std::vector<float> arguments() {
        std::lock_guard<std::recursive_mutex> hold(record().lock);
        std::vector<float> values;
        for (const TableArg& argument : record().arguments) values.push_back(argument.value);
        return values;
    }
};

}  // namespace tableprops::testing
