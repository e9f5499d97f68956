#pragma once
// A small map that keeps its keys in first-insertion order. The learned maps are
// walked in that order by every selection (the earliest entry wins a full tie) and
// written to the learning file in it; they hold at most a few hundred entries, so a
// linear search is cheaper than keeping a second index. Not thread-safe.

#include <cstddef>
#include <utility>
#include <vector>

namespace quillmont {

template <class Key, class Value>
class OrderedMap {
public:
    using Entry = std::pair<Key, Value>;
    using iterator = typename std::vector<Entry>::iterator;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    Value* find(const Key& key) {
        for (auto& entry : entries_)
            if (entry.first == key) return &entry.second;
        return nullptr;
    }
    const Value* find(const Key& key) const {
        for (const auto& entry : entries_)
            if (entry.first == key) return &entry.second;
        return nullptr;
    }
    bool contains(const Key& key) const { return find(key) != nullptr; }

    // Replaces the value of a present key in its place, or appends a new entry.
    Value& insert_or_assign(const Key& key, Value value) {
        if (Value* present = find(key)) {
            *present = std::move(value);
            return *present;
        }
        entries_.emplace_back(key, std::move(value));
        return entries_.back().second;
    }

    // The value of `key`, appending make() first when the key is missing.
    template <class Make>
    Value& find_or_insert(const Key& key, Make make) {
        if (Value* present = find(key)) return *present;
        entries_.emplace_back(key, make());
        return entries_.back().second;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    bool operator==(const OrderedMap&) const = default;

private:
    std::vector<Entry> entries_;
};

}  // namespace quillmont
