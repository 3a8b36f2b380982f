// The growable pointer array behind the object table and every engine list.
// With slot reuse on, removing leaves an empty (null) slot that the next add
// takes, so indices stay stable: an object's id is its slot in the table.
#pragma once

#include <cstddef>
#include <vector>

template <class T>
class PtrList {
public:
    explicit PtrList(bool reuseEmptySlots = false) : reuse_(reuseEmptySlots) { items_.reserve(2); }

    // Returns the index the item went to.
    int add(T* item) {
        if (reuse_) {
            for (size_t i = 0; i < items_.size(); ++i)
                if (!items_[i]) {
                    items_[i] = item;
                    return int(i);
                }
        }
        if (items_.size() == items_.capacity()) items_.reserve(items_.capacity() * 2);
        items_.push_back(item);
        return int(items_.size() - 1);
    }

    void removeAt(int index) {
        if (index < 0 || index >= count()) return;
        if (reuse_) {
            items_[index] = nullptr;
            // Trailing empty slots carry nothing; dropping them keeps walks short.
            while (!items_.empty() && !items_.back()) items_.pop_back();
        } else {
            items_.erase(items_.begin() + index);
        }
    }

    void remove(const T* item) { removeAt(find(item)); }

    int find(const T* item) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i] == item) return int(i);
        return -1;
    }
    bool contains(const T* item) const { return find(item) >= 0; }

    // Slots in use, empty ones included (the table's highest id + 1).
    int count() const { return int(items_.size()); }
    T* at(int index) const { return index >= 0 && index < count() ? items_[index] : nullptr; }
    T* operator[](int index) const { return items_[index]; }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    void reserve(size_t capacity) { items_.reserve(capacity); }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<T*> items_;
    bool reuse_;
};
