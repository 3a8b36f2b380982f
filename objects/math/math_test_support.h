// Helpers for the operator family's tests: objects made through the registry,
// variant commands, audio blocks with optional in-place outputs, and tables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "objects/core/text.h"

void qelRegisterFamily_math();

namespace mathtest {

inline std::unique_ptr<PatchObject> make(const std::string& name) {
    static const bool registered = [] {
        qelRegisterFamily_math();
        return true;
    }();
    (void)registered;
    auto object = ObjectRegistry::create(name, ObjectContext{});
    EXPECT_NE(object, nullptr) << name;
    return object;
}

inline bool send(PatchObject& object, const char* command) {
    char buffer[text::kBufferSize];
    std::snprintf(buffer, sizeof buffer, "%s", command);
    return object.conversate(buffer);
}

inline void up(PatchObject& object, int times = 1) {
    for (int i = 0; i < times; ++i) EXPECT_FALSE(send(object, "_UP"));
}

inline std::unique_ptr<PatchObject> makeInForm(const std::string& name, int ups, int block = 8) {
    auto object = make(name);
    up(*object, ups);
    object->setbuffersize(block);
    return object;
}

struct Ports {
    int ains, aouts, kins, kouts;
    bool operator==(const Ports&) const = default;
};
inline Ports portsOf(const PatchObject& o) { return {o.ains, o.aouts, o.kins, o.kouts}; }
inline std::ostream& operator<<(std::ostream& out, const Ports& p) {
    return out << "{" << p.ains << "," << p.aouts << "," << p.kins << "," << p.kouts << "}";
}

// The text thrown by `action`, or "" when it throws nothing.
template <class F>
std::string thrownText(F action) {
    try {
        action();
    } catch (const QelError& error) {
        return error.text();
    } catch (const char* text) {
        return std::string("const char*: ") + text;
    }
    return "";
}

// One block: the output goes into its own buffer, or into input `inPlace`.
inline std::vector<float> runBlock(PatchObject& object, std::vector<std::vector<float>> ins, int inPlace = -1) {
    const size_t n = size_t(object.buffersize);
    std::vector<float*> inPointers;
    for (auto& in : ins) {
        EXPECT_EQ(in.size(), n);
        inPointers.push_back(in.data());
    }
    std::vector<float> own(n, -12345.0f);
    float* out = inPlace >= 0 ? ins[size_t(inPlace)].data() : own.data();
    object.process(inPointers.data(), &out);
    return std::vector<float>(out, out + n);
}

// The value at control output `index`, if the object offers one.
inline bool koutValue(PatchObject& object, int index, float& value) {
    value = -12345.0f;
    return object.kout(&value, index);
}

// A registered table that leaves the registry when it goes.
struct Table {
    TableRecord record;
    explicit Table(std::vector<float> data) {
        record.data = std::move(data);
        TableRegistry::add(record.handle());
    }
    ~Table() { TableRegistry::remove(record.handle()); }
    float handle() const { return record.handle(); }
    const std::vector<float>& data() const { return record.data; }
};

}  // namespace mathtest
