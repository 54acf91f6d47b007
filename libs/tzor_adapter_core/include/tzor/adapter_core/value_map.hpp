#pragma once
// A decoded sample's named values. A record carries a handful of short keys and a session carries
// millions of records, so the values live in one sorted vector (one allocation per record) instead
// of one tree node per value, and a key is a view of text that lives as long as the process, not a
// string of its own: an entry is a view and a double (24 bytes, where a string and a double took
// 40), and filling a record copies no key. It walks in ascending byte order of the keys and answers
// the lookups of an ordered map, which is what the writers and the text forms downstream rely on.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <initializer_list>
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

class ValueMap {
 public:
  using key_type = std::string_view;
  using mapped_type = double;
  using value_type = std::pair<std::string_view, double>;
  using size_type = std::size_t;
  // Iterators may change a value, never a key: the order is the map's invariant.
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  ValueMap() = default;
  // Like an ordered map built from a list: a repeated key keeps its first value. The keys may be
  // views of temporaries: each is interned.
  ValueMap(std::initializer_list<value_type> init) {
    items_.reserve(init.size());
    for (const value_type& e : init) emplace(e.first, e.second);
  }

  void reserve(size_type n) { items_.reserve(n); }
  size_type size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  void clear() noexcept { items_.clear(); }

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_iterator cbegin() const noexcept { return items_.begin(); }
  const_iterator cend() const noexcept { return items_.end(); }

  iterator find(std::string_view key) {
    const auto it = lower_bound(key);
    return it != items_.end() && it->first == key ? it : items_.end();
  }
  const_iterator find(std::string_view key) const {
    const auto it = lower_bound(key);
    return it != items_.end() && it->first == key ? it : items_.end();
  }
  bool contains(std::string_view key) const { return find(key) != items_.end(); }

  double& at(std::string_view key) {
    const auto it = find(key);
    if (it == items_.end()) throw std::out_of_range("ValueMap::at");
    return it->second;
  }
  const double& at(std::string_view key) const {
    const auto it = find(key);
    if (it == items_.end()) throw std::out_of_range("ValueMap::at");
    return it->second;
  }

  // A constant key is kept as it is; keys given in ascending order append without a search,
  // which is how the decoders fill a record from their key tables.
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

  friend bool operator==(const ValueMap&, const ValueMap&) = default;

 private:
  static bool key_less(const value_type& e, std::string_view k) { return e.first < k; }
  iterator lower_bound(std::string_view k) {
    return std::lower_bound(items_.begin(), items_.end(), k, key_less);
  }
  const_iterator lower_bound(std::string_view k) const {
    return std::lower_bound(items_.begin(), items_.end(), k, key_less);
  }
  // Where `k` belongs, with the in-order append checked first; the key is interned only when it
  // is new to this map.
  std::pair<iterator, bool> place(std::string_view k, double value, bool intern) {
    auto it = items_.end();
    if (!items_.empty() && !(items_.back().first < k)) {
      it = lower_bound(k);
      if (it != items_.end() && it->first == k) return {it, false};
    }
    return {items_.emplace(it, intern ? intern_key(k) : k, value), true};
  }

  std::vector<value_type> items_;
};

}  // namespace tzor::adapter_core
