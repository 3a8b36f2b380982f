/*
 * Writes one property into the connected table's record and has the engine send it on from the
 * matching readers. A value at input 1 passes the sign check, then the check against the table's
 * size, and is stored under the record's lock. `passOn` runs after that lock is released, and
 * `kout` hands out the value as it was stored, rounded or clamped.
 */
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>

#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "objects/tableprops/property_objects.h"

namespace tableprops {
namespace {

struct SetterTexts {
    const char* sign;     // checked first, with or without a table
    const char* tooBig;   // against the table's size; null: no such check
};

SetterTexts textsOf(Property property) {
    switch (property) {
        case Property::kSampleRate: return {"ftsetsr:: 2nd input: this value can't be lower than zero.", nullptr};
        case Property::kBaseFreq:
            return {"ftsetbase:: 2nd input: this value can't be negative.",
                    "ftsetbase:: 2nd input: the base frequency can't be bigger than the size of the table."};
        case Property::kLoopStart:
            return {"ftsetloop:: 2nd input: this value can't be negative.",
                    "ftsetloop:: 2nd input: this value can't be bigger than the size of the table."};
        case Property::kLoopEnd:
            return {"ftsetend:: 2nd input: this value can't be negative.",
                    "ftsetend:: 2nd input: this value can't be bigger than the size of the table."};
        case Property::kSize: break;
    }
    return {"", nullptr};
}

}  // namespace

PropertySetter::PropertySetter(Property property, EngineServices* engine) : property_(property), engine_(engine) {
    kins = 2;
    kouts = 1;
}

bool PropertySetter::kin(float value, int index) {
    if (index == 0) {
        if (!table_.accept(value, kNotATable, kTwoTables)) return false;
        return false;
    }
    if (index != 1) return false;
    const SetterTexts texts = textsOf(property_);
    // The sample rate must be above 0, the others not negative; NaN is neither.
    const bool signOk = property_ == Property::kSampleRate ? value > 0.0f : value >= 0.0f;
    // The sign is judged before the table is looked up, so a bad value is refused even with
    // nothing connected.
    if (!signOk) return refusal::refuse(texts.sign);
    TableRecord* record = table_.record();
    if (!record) return false;
    {
        std::lock_guard<std::recursive_mutex> hold(record->lock);
        // The size is read under the same lock as the store, so the table can't be resized between
        // check and write. The raw value is compared, before rounding: with 100 samples, 100
        // passes and 100.4 is refused.
        if (texts.tooBig && value > float(record->size())) return refusal::refuse(texts.tooBig);
        switch (property_) {
            case Property::kSampleRate:
                // `float(INT_MAX)` rounds up to 2147483648, one more than an `int32_t` holds, so
                // values from there on are clamped instead of cast. Smaller ones lose their
                // fraction: 44100.7 becomes 44100.
                record->sampleRate = value >= float(INT_MAX) ? INT_MAX : int32_t(value);
                lastSet_ = float(record->sampleRate);
                break;
            case Property::kBaseFreq: lastSet_ = record->baseFreq = value; break;
            // Loop points are kept as whole sample positions, halves rounding up: 99.5 becomes
            // 100.
            case Property::kLoopStart: lastSet_ = record->loopStart = std::floor(value + 0.5f); break;
            case Property::kLoopEnd: lastSet_ = record->loopEnd = std::floor(value + 0.5f); break;
            case Property::kSize: break;
        }
    }
    passOn(table_.handle());
    return true;
}

bool PropertySetter::kout(float* value, int index) {
    if (index != 0) return false;
    *value = lastSet_;
    return true;
}

// Every reader of this property on the same table sends its new value.
void PropertySetter::passOn(float tableHandle) {
    if (!engine_) return;
    // One failing reader must not keep the others from being passed on.
    std::optional<QelError> failure;
    for (PropertyReader* r : PropertyReader::readersOf(property_)) {
        if (!r->holds(tableHandle)) continue;
        try {
            engine_->pushKin(r->id());
        } catch (const QelError& e) {
            if (!failure) failure.emplace(e);
        } catch (const char* text) {
            if (!failure) failure.emplace(text);
        }
    }
    // Only the first failure is thrown, once the loop has ended; the property itself stays
    // changed.
    if (failure) throw *failure;
}

}  // namespace tableprops
