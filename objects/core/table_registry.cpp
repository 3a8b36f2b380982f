/*
 * Hands out table handles from a fixed array of slots and resolves them back to records. A table
 * passes through allocate(), add(), remove() and release(); lookup() and Pin find it only once
 * add() has made it visible and until it is hidden again. Taking and freeing slots is serialised
 * by a mutex, while lookups and pins use atomics alone. Comparing the whole handle, generation
 * included, tells an old handle from the slot's next table.
 */
#include "objects/core/table_registry.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "objects/core/qel_error.h"

namespace TableRegistry {
namespace {

constexpr uint32_t kTag = 0x7E000000u;
constexpr uint32_t kSlotMask = kCapacity - 1;
constexpr uint32_t kMaxGeneration = (1u << 13) - 1;

struct Slot {
    std::atomic<uint32_t> handleBits{0};  // 0 = free
    std::atomic<uint32_t> registeredBits{0};  // == handleBits while visible on wires
    std::atomic<TableRecord*> record{nullptr};
    std::atomic<int> pins{0};
    // Outlives release(), so the slot's next handle differs from the last; touched only under
    // allocationMutex.
    uint32_t generation = 0;
};

Slot slots[kCapacity];
std::mutex allocationMutex;
std::atomic<int> allocated{0};

}  // namespace

float allocate(TableRecord* record) {
    std::lock_guard<std::mutex> guard(allocationMutex);
    for (uint32_t i = 0; i < kCapacity; ++i) {
        Slot& slot = slots[i];
        if (slot.handleBits.load(std::memory_order_relaxed) != 0) continue;
        // Wraps from 8191 to 1, skipping 0.
        slot.generation = slot.generation >= kMaxGeneration ? 1 : slot.generation + 1;
        // Slot 5 in generation 1 gives 0x7E000405.
        const uint32_t bits = kTag | (slot.generation << 10) | i;
        slot.record.store(record, std::memory_order_relaxed);
        slot.handleBits.store(bits, std::memory_order_release);
        allocated.fetch_add(1, std::memory_order_relaxed);
        return floatOf(bits);
    }
    throw QelError("table:: too many tables: at most 1024 tables can exist at once. Delete a table first.");
}

void release(float handle) {
    const uint32_t bits = bitsOf(handle);
    // Masks out the slot and generation bits; what is left must be the tag. The value 1.0 is
    // 0x3F800000 and fails here.
    if ((bits & ~(kSlotMask | (kMaxGeneration << 10))) != kTag) return;
    Slot& slot = slots[bits & kSlotMask];
    if (slot.handleBits.load(std::memory_order_acquire) != bits) return;
    // Either a pin taken now sees the table gone, or this sees the pin and
    // waits for it (both sides sequentially consistent).
    uint32_t registered = bits;
    slot.registeredBits.compare_exchange_strong(registered, 0, std::memory_order_seq_cst);
    while (slot.pins.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    std::lock_guard<std::mutex> guard(allocationMutex);
    // Checked again under the mutex, as another release of this handle may have freed the slot
    // during the wait.
    if (slot.handleBits.load(std::memory_order_relaxed) != bits) return;
    slot.record.store(nullptr, std::memory_order_relaxed);
    slot.handleBits.store(0, std::memory_order_release);
    allocated.fetch_sub(1, std::memory_order_relaxed);
}

void add(float handle) {
    const uint32_t bits = bitsOf(handle);
    if ((bits & ~(kSlotMask | (kMaxGeneration << 10))) != kTag) return;
    Slot& slot = slots[bits & kSlotMask];
    if (slot.handleBits.load(std::memory_order_acquire) == bits)
        slot.registeredBits.store(bits, std::memory_order_release);
}

void remove(float handle) {
    const uint32_t bits = bitsOf(handle);
    if ((bits & ~(kSlotMask | (kMaxGeneration << 10))) != kTag) return;
    Slot& slot = slots[bits & kSlotMask];
    uint32_t expected = bits;
    // Exchanges only its own bits, so an old handle cannot hide the slot's newer table. It does
    // not wait for pins; release() does.
    slot.registeredBits.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
}

TableRecord* lookup(float value) {
    const uint32_t bits = bitsOf(value);
    if ((bits & ~(kSlotMask | (kMaxGeneration << 10))) != kTag) return nullptr;
    Slot& slot = slots[bits & kSlotMask];
    if (slot.registeredBits.load(std::memory_order_acquire) != bits) return nullptr;
    return slot.record.load(std::memory_order_acquire);
}

Pin::Pin(float handle) : handle_(handle), record_(nullptr) {
    const uint32_t bits = bitsOf(handle);
    if ((bits & ~(kSlotMask | (kMaxGeneration << 10))) != kTag) return;
    Slot& slot = slots[bits & kSlotMask];
    // Counted before the check: the other way round, release() could see zero pins between the two
    // and let the record go.
    slot.pins.fetch_add(1, std::memory_order_seq_cst);
    if (slot.registeredBits.load(std::memory_order_seq_cst) == bits)
        record_ = slot.record.load(std::memory_order_acquire);
    else
        slot.pins.fetch_sub(1, std::memory_order_release);
}

Pin::~Pin() {
    // With a null record the constructor has already given its count back, or never took one.
    if (record_) slots[bitsOf(handle_) & kSlotMask].pins.fetch_sub(1, std::memory_order_release);
}

int liveCount() { return allocated.load(std::memory_order_relaxed); }

}  // namespace TableRegistry
