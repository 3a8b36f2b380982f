// The table property objects. Readers (`ftlen`, `ftsr`, `ftbasecps`, `ftloop`,
// `ftloopend`) send one property of the table wired to them; setters
// (`ftsetsr`, `ftsetbase`, `ftsetloop`, `ftsetend`) change one and have the
// engine pass the new value on from every reader of that property on the
// same table. `ftlen` is polled and reports the size again after every
// change of the table's content.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

class EngineServices;

namespace tableprops {

// The table input texts of the property readers and setters.
inline constexpr const char* kNotATable = "Error: this signal is not a table. Please remove this input-wire.";
inline constexpr const char* kTwoTables =
    "Error: WARNING: you have connected 2 or more tables to here. The last table is used; after any disconnect, "
    "none is used.";

enum class Property { kSize, kSampleRate, kBaseFreq, kLoopStart, kLoopEnd };

class PropertyReader : public PatchObject {
public:
    PropertyReader(Property property, int id);
    ~PropertyReader() override;
    PropertyReader(const PropertyReader&) = delete;
    PropertyReader& operator=(const PropertyReader&) = delete;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return property_ == Property::kSize; }

    int id() const { return id_; }
    bool holds(float tableHandle) const;

    // The live readers of a property other than the size (created and deleted
    // only while the engine holds its threads, so no lock is needed).
    static const std::vector<PropertyReader*>& readersOf(Property property);

private:
    void noteNewTable(float before);

    Property property_;
    int id_;
    TableInput table_;
    uint32_t reportedChange_ = 0;  // `ftlen`: lastChange when it last reported
    bool triggered_ = false;       // `ftlen`: report at the next request
};

class PropertySetter : public PatchObject {
public:
    PropertySetter(Property property, EngineServices* engine);

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;

private:
    void passOn(float tableHandle);

    Property property_;
    EngineServices* engine_;
    TableInput table_;
    float lastSet_ = 0.0f;
};

}  // namespace tableprops
