#pragma once
// A decoded sample's named values. A record carries a handful of short keys and a session carries
// millions of records, so the values live in one sorted vector (one allocation per record, keys
// short enough to stay inside their strings) instead of one tree node per value. It walks in
// ascending byte order of the keys and answers the lookups of an ordered map, which is what the
// writers and the text forms downstream rely on.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tzor::adapter_core {

class ValueMap {
 public:
  using key_type = std::string;
  using mapped_type = double;
  using value_type = std::pair<std::string, double>;
  using size_type = std::size_t;
  // Iterators may change a value, never a key: the order is the map's invariant.
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  ValueMap() = default;
  // Like an ordered map built from a list: a repeated key keeps its first value.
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

  // `key` is anything a std::string is made from and a std::string_view looks at: a string
  // literal, a std::string or a std::string_view. Keys given in ascending order append without
  // a search, which is how the decoders fill a record.
  template <class K>
  std::pair<iterator, bool> emplace(K&& key, double value) {
    const std::string_view k(key);
    const auto it = slot(k);
    if (it != items_.end() && it->first == k) return {it, false};
    return {items_.emplace(it, std::string(std::forward<K>(key)), value), true};
  }
  std::pair<iterator, bool> insert(value_type entry) {
    return emplace(std::move(entry.first), entry.second);
  }
  template <class K>
  std::pair<iterator, bool> insert_or_assign(K&& key, double value) {
    auto r = emplace(std::forward<K>(key), value);
    if (!r.second) r.first->second = value;
    return r;
  }
  template <class K>
  double& operator[](K&& key) {
    return emplace(std::forward<K>(key), 0.0).first->second;
  }

  friend bool operator==(const ValueMap&, const ValueMap&) = default;

 private:
  static bool key_less(const value_type& e, std::string_view k) {
    return std::string_view(e.first) < k;
  }
  iterator lower_bound(std::string_view k) {
    return std::lower_bound(items_.begin(), items_.end(), k, key_less);
  }
  const_iterator lower_bound(std::string_view k) const {
    return std::lower_bound(items_.begin(), items_.end(), k, key_less);
  }
  // Where `k` belongs, with the in-order append checked first.
  iterator slot(std::string_view k) {
    if (items_.empty() || std::string_view(items_.back().first) < k) return items_.end();
    return lower_bound(k);
  }

  std::vector<value_type> items_;
};

}  // namespace tzor::adapter_core
