/*
 * Ties a table's lifetime to its registry handle, locks several tables together, and decides what
 * an arriving value does to a table input. Both input entry points share refusalOf(), which
 * updates the stored handle and picks the text; they differ only in how that text is raised.
 */
#include "objects/core/table_record.h"

#include <algorithm>

#include "objects/core/table_input.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_registry.h"
#include "platform/clock.h"

TableRecord::TableRecord() : handle_(TableRegistry::allocate(this)) {}

// Runs before the members are destroyed, so a pinned reader still has data and lock until
// release() returns.
TableRecord::~TableRecord() { TableRegistry::release(handle_); }

void TableRecord::markChanged() {
    const uint32_t now = platform::msClock();
    lastChange = platform::msReached(lastChange, now) ? lastChange + 1 : now;
}

TableLocks::TableLocks(TableRecord* a, TableRecord* b, TableRecord* c, TableRecord* d) {
    for (TableRecord* record : {a, b, c, d})
        if (record) records_[count_++] = record;
    // A handle stays fixed for the record's life, so every thread sorts the same tables alike.
    std::sort(records_, records_ + count_, [](TableRecord* x, TableRecord* y) {
        return TableRegistry::bitsOf(x->handle()) < TableRegistry::bitsOf(y->handle());
    });
    for (int i = 0; i < count_; ++i) records_[i]->lock.lock();
}

TableLocks::~TableLocks() {
    for (int i = count_ - 1; i >= 0; --i) records_[i]->lock.unlock();
}

const char* TableInput::refusalOf(float value, const char* notATableText, const char* twoTablesText) {
    if (value == 0.0f) {
        handle_ = 0.0f;
        return nullptr;
    }
    if (!TableRegistry::lookup(value)) return notATableText;
    const bool another = handle_ != 0.0f && TableRegistry::bitsOf(handle_) != TableRegistry::bitsOf(value);
    // Stored before the warning is raised: with A connected, B replaces it and returns the
    // warning, while B sent again returns null.
    handle_ = value;
    return another ? twoTablesText : nullptr;
}

void TableInput::receive(float value, const char* notATableText, const char* twoTablesText) {
    if (const char* text = refusalOf(value, notATableText, twoTablesText)) throw QelError(text);
}

bool TableInput::accept(float value, const char* notATableText, const char* twoTablesText) {
    const char* text = refusalOf(value, notATableText, twoTablesText);
    return !text || refusal::refuse(text);
}
