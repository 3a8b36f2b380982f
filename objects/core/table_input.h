// One input of an object that accepts table signals. Every such input follows
// the same rules: 0.0 forgets the table; a value that is not a registered table
// raises the object's "not a table" text and keeps the previous table; a second,
// different table is stored and then raises the object's warning text.
#pragma once

#include "objects/core/table_registry.h"

class TableInput {
public:
    // Throws the given texts as described above.
    void receive(float value, const char* notATableText, const char* twoTablesText);
    // The same through refusal::refuse: false when refused, and `kin` must
    // then return at once.
    [[nodiscard]] bool accept(float value, const char* notATableText, const char* twoTablesText);

    void clear() { handle_ = 0.0f; }
    bool connected() const { return handle_ != 0.0f; }
    float handle() const { return handle_; }

    // The table now connected, or null when none is or it has gone.
    // Resolved on every call: the owner may replace or delete it meanwhile.
    TableRecord* record() const { return handle_ != 0.0f ? TableRegistry::lookup(handle_) : nullptr; }

private:
    // Applies the rules; the text to raise, or null.
    const char* refusalOf(float value, const char* notATableText, const char* twoTablesText);

    float handle_ = 0.0f;
};
