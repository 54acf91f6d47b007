#pragma once
// A decoded sample's named values. A record carries a handful of short keys and a session carries
// millions of records. A decoder's record keeps a pointer to its constant key table and its whole
// numbers in place; any other map keeps its entries in one sorted vector, a key being a view of
// text that lives as long as the process, not a string of its own. Either walks in ascending byte
// order of the keys and answers the lookups of an ordered map, which is what the writers and the
// text forms downstream rely on.

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace tzor::adapter_core {

// Text that lives as long as the process: a string literal or a constant table's entry. Only a
// constant expression makes one (a constant expression cannot point at a temporary or a local), so
// a map given one keeps the view as it is.
class StaticKey {
 public:
  constexpr StaticKey() = default;
  template <std::size_t N>
  consteval StaticKey(const char (&text)[N]) : text_(text, N - 1) {}
  consteval explicit StaticKey(std::string_view text) : text_(text) {}

  constexpr std::string_view view() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// The one lasting copy of `text`: the same view for the same bytes, on any thread, for as long as
// the process runs. A key made at run time (from a std::string, a file, a test's temporary) goes
// through here before a map keeps it; the table only grows, and a key set is small.
std::string_view intern_key(std::string_view text);

// The keys of records that always carry the same ones, as a constant table: the keys in ascending
// byte order, each with the slot of the whole number it reads (several keys may read one slot, as
// a value's name and its alias do). A table lives as long as the process: a constant with static
// storage, as the decoders keep theirs.
struct FixedKeys {
  const StaticKey* keys = nullptr;
  const std::uint8_t* slot = nullptr;
  std::uint8_t size = 0;   // keys
  std::uint8_t slots = 0;  // distinct values, at most ValueMap::kFixedSlots
};

class ValueMap {
 public:
  using key_type = std::string_view;
  using mapped_type = double;
  using value_type = std::pair<std::string_view, double>;
  using size_type = std::size_t;
  // A decoded record keeps a pointer to its key table and its whole numbers in place: 40 bytes
  // for a record of ten values and no block of its own, where one (key, value) entry per value
  // took a 256-byte block beside the map. A session holds millions of records, and at several
  // threads each one's first session writes them all into fresh memory, which this machine
  // hands out slowly. Every other map holds its sorted entries in a block of its own.
  static constexpr std::size_t kFixedSlots = 7;

  // Walks a map of either kind in key order. An entry of a table-keyed map is made as the
  // iterator reaches it: a reference to it lasts until the iterator moves or goes, which is why
  // the iterator does not claim to be more than an input iterator (a reverse iterator, say,
  // would hand out references into its own copies). It still steps and measures like a pointer.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ValueMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;

    reference operator*() const {
      if (map_->fixed_) {
        cur_ = map_->fixed_entry(i_);
        return cur_;
      }
      return (*map_->items_)[i_];
    }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }

    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      auto t = *this;
      ++i_;
      return t;
    }
    const_iterator& operator--() {
      --i_;
      return *this;
    }
    const_iterator operator--(int) {
      auto t = *this;
      --i_;
      return t;
    }
    const_iterator& operator+=(difference_type n) {
      i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.map_ == b.map_ && a.i_ == b.i_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.i_ <=> b.i_;
    }

   private:
    friend class ValueMap;
    const_iterator(const ValueMap* map, std::size_t i) : map_(map), i_(i) {}
    const ValueMap* map_ = nullptr;
    std::size_t i_ = 0;
    mutable value_type cur_{};
  };
  // Changing access goes through a map of the second kind: a table-keyed map turns into one first
  // (its entries written out), so values changed through an iterator or a reference stay changed.
  // Iterators may change a value, never a key: the order is the map's invariant.
  using iterator = value_type*;

  ValueMap() noexcept : items_(nullptr) {}
  // Like an ordered map built from a list: a repeated key keeps its first value. The keys may be
  // views of temporaries: each is interned.
  ValueMap(std::initializer_list<value_type> init) : items_(nullptr) {
    reserve(init.size());
    for (const value_type& e : init) emplace(e.first, e.second);
  }
  // A record of `keys`, slot n holding slots[n]. The map keeps the table's address: a table
  // made on the spot would not outlive it.
  ValueMap(const FixedKeys& keys, std::span<const std::int32_t> slots) noexcept : fixed_(&keys) {
    for (std::size_t n = 0; n < kFixedSlots; ++n) slots_[n] = n < slots.size() ? slots[n] : 0;
  }
  ValueMap(const FixedKeys&&, std::span<const std::int32_t>) = delete;
  ValueMap(const ValueMap& o) : fixed_(o.fixed_) {
    if (fixed_)
      std::copy(std::begin(o.slots_), std::end(o.slots_), slots_);
    else
      items_ = o.items_ ? new std::vector<value_type>(*o.items_) : nullptr;
  }
  ValueMap(ValueMap&& o) noexcept : items_(nullptr) { take(o); }
  ValueMap& operator=(const ValueMap& o) {
    if (this != &o) *this = ValueMap(o);
    return *this;
  }
  ValueMap& operator=(ValueMap&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~ValueMap() { release(); }

  void reserve(size_type n) {
    if (n > size()) general().reserve(n);
  }
  size_type size() const noexcept { return fixed_ ? fixed_->size : items_ ? items_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  void clear() noexcept {
    if (fixed_) {
      fixed_ = nullptr;
      items_ = nullptr;
    } else if (items_) {
      items_->clear();
    }
  }

  iterator begin() { return written_out(); }
  iterator end() { return written_out() + size(); }
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, size()}; }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  // The value of the entry at position i in key order.
  double value_at(size_type i) const {
    return fixed_ ? double(slots_[fixed_->slot[i]]) : (*items_)[i].second;
  }

  iterator find(std::string_view key) {
    iterator first = begin(), last = end();
    const auto it = std::lower_bound(first, last, key, key_less);
    return it != last && it->first == key ? it : last;
  }
  const_iterator find(std::string_view key) const {
    const size_type i = lower_index(key);
    return i < size() && key_at(i) == key ? const_iterator(this, i) : end();
  }
  bool contains(std::string_view key) const { return find(key) != end(); }

  double& at(std::string_view key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("ValueMap::at");
    return it->second;
  }
  // By value: a table-keyed map holds whole numbers, and makes the double as it is asked for.
  double at(std::string_view key) const {
    const size_type i = lower_index(key);
    if (i >= size() || key_at(i) != key) throw std::out_of_range("ValueMap::at");
    return value_at(i);
  }

  // A constant key is kept as it is; keys given in ascending order append without a search.
  std::pair<iterator, bool> emplace(StaticKey key, double value) {
    return place(key.view(), value, false);
  }
  // Any other key (a std::string, a view, a literal not marked constant) is interned when added.
  template <std::convertible_to<std::string_view> K>
  std::pair<iterator, bool> emplace(const K& key, double value) {
    return place(std::string_view(key), value, true);
  }
  std::pair<iterator, bool> insert(const value_type& entry) {
    return place(entry.first, entry.second, true);
  }
  template <class K>
  std::pair<iterator, bool> insert_or_assign(const K& key, double value) {
    auto r = emplace(key, value);
    if (!r.second) r.first->second = value;
    return r;
  }
  template <class K>
  double& operator[](const K& key) {
    return emplace(key, 0.0).first->second;
  }

  friend bool operator==(const ValueMap& a, const ValueMap& b) {
    if (a.size() != b.size()) return false;
    if (a.fixed_ && a.fixed_ == b.fixed_)
      return std::equal(a.slots_, a.slots_ + a.fixed_->slots, b.slots_);
    for (size_type i = 0; i < a.size(); ++i)
      if (a.key_at(i) != b.key_at(i) || !(a.value_at(i) == b.value_at(i))) return false;
    return true;
  }

 private:
  static bool key_less(const value_type& e, std::string_view k) { return e.first < k; }

  std::string_view key_at(size_type i) const {
    return fixed_ ? fixed_->keys[i].view() : (*items_)[i].first;
  }
  value_type fixed_entry(size_type i) const {
    return {fixed_->keys[i].view(), double(slots_[fixed_->slot[i]])};
  }
  size_type lower_index(std::string_view k) const {
    size_type lo = 0, hi = size();
    while (lo < hi) {
      const size_type mid = lo + (hi - lo) / 2;
      if (key_at(mid) < k)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  void release() noexcept {
    if (!fixed_) delete items_;
    fixed_ = nullptr;
    items_ = nullptr;
  }
  // Moves o's contents (its slots, or its block) into this empty map and leaves o empty.
  void take(ValueMap& o) noexcept {
    fixed_ = o.fixed_;
    if (fixed_)
      std::copy(std::begin(o.slots_), std::end(o.slots_), slots_);
    else
      items_ = o.items_;
    o.fixed_ = nullptr;
    o.items_ = nullptr;
  }
  // The entries as a sorted block of their own, written out first for a table-keyed map.
  std::vector<value_type>& general() {
    if (fixed_) {
      auto* v = new std::vector<value_type>;
      v->reserve(fixed_->size);
      for (size_type i = 0; i < fixed_->size; ++i) v->push_back(fixed_entry(i));
      fixed_ = nullptr;
      items_ = v;
    } else if (!items_) {
      items_ = new std::vector<value_type>;
    }
    return *items_;
  }
  value_type* written_out() {
    if (!fixed_ && !items_) return nullptr;
    return general().data();
  }

  // Where `k` belongs, with the in-order append checked first; the key is interned only when it
  // is new to this map.
  std::pair<iterator, bool> place(std::string_view k, double value, bool intern) {
    std::vector<value_type>& items = general();
    auto it = items.end();
    if (!items.empty() && !(items.back().first < k)) {
      it = std::lower_bound(items.begin(), items.end(), k, key_less);
      if (it != items.end() && it->first == k) return {std::to_address(it), false};
    }
    return {std::to_address(items.emplace(it, intern ? intern_key(k) : k, value)), true};
  }

  // Set: a record of this table, its numbers in slots_. Null: entries in items_ (none yet when
  // items_ is null too).
  const FixedKeys* fixed_ = nullptr;
  union {
    std::int32_t slots_[kFixedSlots];
    std::vector<value_type>* items_;
  };
};

// A key table over constant arrays: its size and its count of distinct slots follow from them.
// The keys must be in ascending byte order and the slots fit a record; a table that breaks
// either does not compile.
consteval FixedKeys fixed_keys(const StaticKey* keys, const std::uint8_t* slot, std::size_t n) {
  std::size_t slots = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && !(keys[i - 1].view() < keys[i].view())) throw "key table out of order";
    slots = std::max<std::size_t>(slots, slot[i] + 1u);
  }
  if (n > 255 || slots > ValueMap::kFixedSlots) throw "key table too large for a record";
  return {keys, slot, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(slots)};
}
template <std::size_t N>
consteval FixedKeys fixed_keys(const StaticKey (&keys)[N], const std::uint8_t (&slot)[N]) {
  return fixed_keys(keys, slot, N);
}

}  // namespace tzor::adapter_core
