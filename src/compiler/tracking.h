// Small containers for the passes after checking, made on scratch memory
// so that rewinding the arena frees them:
// - worklist: a stack of ids in which each id enters at most once (through
//   push_new), for graph walks;
// - scoped_dict: a hash map with an undo log, so that a walk can add facts
//   inside a region and drop them again by rewinding to a mark;
// - stamped_set: a set of small numbers emptied in constant time, by moving
//   to the next round;
// - run_list: one list cut into numbered runs, run 0 the empty one;
// - groups: one list grouped by key: its users count the items of each key,
//   seal it, then put the items, and it answers the list of one key.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiler/scratch.h"

namespace compiler {

class worklist {
 public:
  // Room for ids below `n`, all unseen, nothing to do; both arrays live in
  // `memory`.
  worklist(uint32_t n, arena* memory)
      : seen(n, 0, scratch_allocator<uint8_t>(memory)), todo(scratch_allocator<uint32_t>(memory)) {}
  static worklist new_(uint32_t n, arena* memory) { return worklist(n, memory); }

  // Pushes an id never seen before; false (and nothing pushed) otherwise.
  bool push_new(uint32_t id) {
    if (has(id)) return false;
    push(id);
    return true;
  }
  // Marks the id seen and pushes it, seen or not. An id past the count given
  // when the list was made widens the list rather than writing past it.
  void push(uint32_t id) {
    if (id >= seen.size()) seen.resize(size_t(id) + 1, 0);
    seen[id] = 1;
    todo.push_back(id);
  }
  // The last id pushed and not yet popped (0 when there is none).
  uint32_t pop() {
    if (todo.empty()) return 0;
    uint32_t id = todo.back();
    todo.pop_back();
    return id;
  }
  bool empty() const { return todo.empty(); }
  // Whether the id was pushed at some time, popped or not.
  bool has(uint32_t id) const { return id < seen.size() && seen[id] != 0; }

  std::vector<uint8_t, scratch_allocator<uint8_t>> seen;
  std::vector<uint32_t, scratch_allocator<uint32_t>> todo;
};

// One entry of a scoped_dict's undo log: the key and what it held before.
template <class K, class V>
struct change {
  K key;
  V old;     // meaningless when `had` is false
  bool had;  // whether the key was present before the change
};

// An open-addressed hash map of integer keys, for scoped_dict: one array of
// slots probed linearly, half full at most, with no tombstones (an erase
// shifts the entries behind it back), so that a walk setting and rewinding
// facts often touches one cache line a lookup rather than a node.
template <class K, class V>
class flat_map {
 public:
  explicit flat_map(arena* memory) : slots(scratch_allocator<slot>(memory)) {}

  bool empty() const { return count == 0; }
  size_t size() const { return count; }

  V* find(const K& key) {
    if (count == 0) return nullptr;
    for (size_t at = home(key);; at = (at + 1) & mask()) {
      slot& s = slots[at];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  const V* find(const K& key) const { return const_cast<flat_map*>(this)->find(key); }

  // Sets the key, present or not.
  void put(const K& key, V value) {
    if (V* had = find_or_put(key, value)) *had = value;
  }

  // The key's value when it has one; otherwise the key is put with `value`
  // and nothing is answered. One probe either way.
  V* find_or_put(const K& key, V value) {
    if (2 * (count + 1) > slots.size()) grow();
    for (size_t at = home(key);; at = (at + 1) & mask()) {
      slot& s = slots[at];
      if (!s.used) {
        s = slot{key, value, true};
        ++count;
        return nullptr;
      }
      if (s.key == key) return &s.value;
    }
  }

  // Room for `n` keys, so that putting that many never grows the array.
  void reserve(size_t n) {
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    if (size > slots.size()) grow_to(size);
  }

  void erase(const K& key) {
    if (count == 0) return;
    size_t at = home(key);
    for (;; at = (at + 1) & mask()) {
      if (!slots[at].used) return;
      if (slots[at].key == key) break;
    }
    // Moves back each later entry of the run whose home does not lie
    // between the hole and it, so that every probe still finds its key.
    size_t hole = at;
    for (size_t next = (hole + 1) & mask(); slots[next].used; next = (next + 1) & mask()) {
      const size_t want = home(slots[next].key);
      if (((next - want) & mask()) >= ((next - hole) & mask())) {
        slots[hole] = slots[next];
        hole = next;
      }
    }
    slots[hole].used = false;
    --count;
  }

 private:
  struct slot {
    K key{};
    V value{};
    bool used = false;
  };

  size_t mask() const { return slots.size() - 1; }
  size_t home(const K& key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift);
  }
  void grow() { grow_to(slots.empty() ? 16 : 2 * slots.size()); }
  void grow_to(size_t size) {
    std::vector<slot, scratch_allocator<slot>> old(size, slot{}, slots.get_allocator());
    old.swap(slots);
    shift = 64 - static_cast<uint32_t>(std::countr_zero(size));
    count = 0;
    for (const slot& s : old)
      if (s.used) put(s.key, s.value);
  }

  std::vector<slot, scratch_allocator<slot>> slots;
  size_t count = 0;
  uint32_t shift = 64;
};

template <class K, class V>
class scoped_dict {
 public:
  explicit scoped_dict(arena* memory) : map(memory), changes(scratch_allocator<change<K, V>>(memory)) {}
  static scoped_dict new_(arena* memory) { return scoped_dict(memory); }

  // A mark is the length of the undo log.
  uint64_t mark() const { return changes.size(); }

  std::optional<V> get(const K& key) const {
    const V* found = map.find(key);
    if (found == nullptr) return std::nullopt;
    return *found;
  }
  V get_or(const K& key, V otherwise) const {
    const V* found = map.find(key);
    return found == nullptr ? otherwise : *found;
  }
  bool contains(const K& key) const { return map.find(key) != nullptr; }
  bool empty() const { return map.empty(); }

  // Sets the key and logs one change, also when the value does not change.
  void set(const K& key, V value) {
    V* found = map.find(key);
    if (found == nullptr) {
      map.put(key, value);
      changes.push_back(change<K, V>{key, V{}, false});
    } else {
      changes.push_back(change<K, V>{key, *found, true});
      *found = value;
    }
  }

  // Room for `n` keys and as many changes.
  void reserve(size_t n) {
    map.reserve(n);
    changes.reserve(n);
  }

  // What the key holds, left as it is; a key without a value is set to
  // `value`, logged as `set` logs it, and nothing is answered.
  std::optional<V> get_or_set(const K& key, V value) {
    if (const V* found = map.find_or_put(key, value)) return *found;
    changes.push_back(change<K, V>{key, V{}, false});
    return std::nullopt;
  }

  // Undoes every change made since the mark, newest first; a mark at or past
  // the end of the log changes nothing.
  void rewind(uint64_t to) {
    if (changes.size() <= to) return;
    for (size_t i = changes.size(); i-- > to;) {
      const change<K, V>& c = changes[i];
      if (c.had)
        map.put(c.key, c.old);
      else
        map.erase(c.key);
    }
    changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(to), changes.end());
  }

  flat_map<K, V> map;
  std::vector<change<K, V>, scratch_allocator<change<K, V>>> changes;
};

class stamped_set {
 public:
  // Members below `count`, none in the set; the stamps live in `memory`.
  stamped_set(uint32_t count, arena* memory) : stamps(count, 0, scratch_allocator<uint32_t>(memory)) {}
  static stamped_set new_(uint32_t count, arena* memory) { return stamped_set(count, memory); }

  // Empties the set. When the round number would wrap round, the stamps
  // are cleared instead, so that no old stamp reads as current.
  void next_round() {
    if (++round == 0) {
      std::fill(stamps.begin(), stamps.end(), 0);
      round = 1;
    }
  }
  // A member past the count given when the set was made widens the set.
  void put(uint32_t member) {
    if (member >= stamps.size()) stamps.resize(size_t(member) + 1, 0);
    stamps[member] = round;
  }
  // Puts the member; false (and nothing changed) when it was in the set.
  bool insert(uint32_t member) {
    if (contains(member)) return false;
    put(member);
    return true;
  }
  bool contains(uint32_t member) const { return member < stamps.size() && stamps[member] == round; }

  std::vector<uint32_t, scratch_allocator<uint32_t>> stamps;
  uint32_t round = 1;
};

template <class T>
class run_list {
 public:
  explicit run_list(arena* memory)
      : items(scratch_allocator<T>(memory)), starts(2, 0, scratch_allocator<uint32_t>(memory)) {}
  static run_list new_(arena* memory) { return run_list(memory); }

  // Adds an item to the run being filled.
  void add(const T& item) { items.push_back(item); }
  // Ends the run being filled; its number.
  uint32_t close() {
    starts.push_back(static_cast<uint32_t>(items.size()));
    return static_cast<uint32_t>(starts.size() - 2);
  }
  // Runs closed so far, the empty run 0 among them.
  uint32_t count() const { return static_cast<uint32_t>(starts.size() - 1); }
  // The items of a run; nothing for a run not closed.
  std::span<const T> run(uint32_t k) const {
    if (k + 1 >= starts.size()) return {};
    return {items.data() + starts[k], starts[k + 1] - starts[k]};
  }

  std::vector<T, scratch_allocator<T>> items;
  // Run k is items[starts[k]] up to items[starts[k + 1]].
  std::vector<uint32_t, scratch_allocator<uint32_t>> starts;
};

template <class T>
class groups {
 public:
  // `keys` keys with no items counted; everything lives in `memory`.
  explicit groups(uint32_t keys = 0, arena* memory = own_arena())
      : starts(size_t(keys) + 1, 0, scratch_allocator<uint32_t>(memory)),
        filled(scratch_allocator<uint32_t>(memory)),
        items(scratch_allocator<T>(memory)) {}

  // Back to `keys` keys with nothing counted.
  void reset(uint32_t keys) {
    starts.assign(size_t(keys) + 1, 0);
    filled.clear();
    items.clear();
    sealed = false;
  }
  uint32_t keys() const { return static_cast<uint32_t>(starts.size() - 1); }
  // Counts `n` more items for the key; only before sealing.
  void count(uint32_t key, uint32_t n = 1) { starts[size_t(key) + 1] += n; }
  // Makes room for the counted items; the lists fill from their starts.
  void seal() {
    for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    filled.assign(starts.begin(), starts.end() - 1);
    items.resize(starts.back());
    sealed = true;
  }
  // Puts the next item of the key; at most as many as were counted.
  void put(uint32_t key, const T& item) { items[filled[key]++] = item; }
  // The items of a key, as many as were put.
  std::span<const T> of(uint32_t key) const {
    if (!sealed || key >= keys()) return {};
    return {items.data() + starts[key], filled[key] - starts[key]};
  }
  size_t size() const { return items.size(); }

  // The list of key k is items[starts[k]] up to items[filled[k]].
  std::vector<uint32_t, scratch_allocator<uint32_t>> starts;
  std::vector<uint32_t, scratch_allocator<uint32_t>> filled;
  std::vector<T, scratch_allocator<T>> items;
  bool sealed = false;
};

}  // namespace compiler
