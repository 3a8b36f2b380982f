// The `table` object: owns one table, publishes its handle on control output
// 0, reads and changes it through text commands, and redefines it from the
// generators. Its table inputs feed only `concat` definitions.
#pragma once

#include "objects/core/object_registry.h"
#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"
#include "objects/core/table_record.h"

namespace tables {

class TableObject : public PatchObject {
public:
    static constexpr int kMaxInputs = 9;

    explicit TableObject(const ObjectContext& context);

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;

    TableRecord& record() { return record_; }

private:
    bool set(const char* text);
    bool getPosition(char* text);
    bool getMulti(char* text);
    bool getPiece(char* text);
    void redefine(const char* text);

    TableRecord record_;
    TableInput inputs_[kMaxInputs];
    int cursor_ = 0;  // read-out position of "get"
};

std::unique_ptr<PatchObject> makeTable(const ObjectContext& context);

}  // namespace tables
