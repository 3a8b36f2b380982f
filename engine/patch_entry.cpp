#include "engine/patch_entry.h"

#include <cstddef>

void ConnectionBlock::insert(int target, int input, PatchEntry* entry) {
    // Carry the input along: wherever a pair of the same target has a smaller
    // input, it takes the carried one and the smaller is carried on.
    uint16_t carried = uint16_t(input);
    for (int i = 0; i < count; ++i) {
        if (pairs[i].target == target && pairs[i].input < carried) {
            const uint16_t smaller = pairs[i].input;
            pairs[i].input = carried;
            carried = smaller;
        }
    }
    pairs[count] = {uint16_t(target), carried};
    targets[count] = entry;
    ++count;
}

void ConnectionBlock::erase(int target, int input) {
    for (int i = 0; i < count; ++i) {
        if (pairs[i].target == target && pairs[i].input == input) {
            for (int j = i; j + 1 < count; ++j) {
                pairs[j] = pairs[j + 1];
                targets[j] = targets[j + 1];
            }
            pairs[count - 1] = {};
            targets[count - 1] = nullptr;
            --count;
            return;
        }
    }
}

// The hot part of an entry: its header and the first control connections.
static_assert(offsetof(PatchEntry, controlBlocks) + sizeof(ConnectionBlock) <= 128);
