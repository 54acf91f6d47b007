#include "tzor/adapter_core/value_map.hpp"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

namespace tzor::adapter_core {

namespace {

// Append-only: a text, once stored, is never moved or freed (a deque keeps its elements where
// they are as it grows), so every view handed out stays valid. Never destroyed either, so maps
// still alive while statics are torn down at exit keep valid keys.
struct KeyTable {
  std::shared_mutex mutex;
  std::deque<std::string> texts;
  std::unordered_set<std::string_view> keys;
};

KeyTable& key_table() {
  static KeyTable* table = new KeyTable;
  return *table;
}

}  // namespace

std::string_view intern_key(std::string_view text) {
  KeyTable& t = key_table();
  {
    std::shared_lock lock(t.mutex);
    if (const auto it = t.keys.find(text); it != t.keys.end()) return *it;
  }
  std::unique_lock lock(t.mutex);
  if (const auto it = t.keys.find(text); it != t.keys.end()) return *it;
  const std::string& stored = t.texts.emplace_back(text);
  t.keys.insert(stored);
  return stored;
}

}  // namespace tzor::adapter_core
