/*
 * Overloads pick the right Statement call from the C++ type of each value, so callers pass
 * ordinary fields instead of numbering parameters by hand. bind_all walks its arguments through
 * bind_one, execute adds the prepare and the run around that for writes, and read_columns does the
 * reverse for a row that step() has made ready. Position is the only link between SQL and C++: the
 * argument order must match ?1, ?2, ... and the field order must match the select list.
 */
#pragma once
// Binding a row of values to ?1..?n in order, and reading a row's columns into fields in order.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store::detail {

// An unsigned 64-bit counter, range-tested when bound.
struct U64 {
  // A bare std::uint64_t does not compile as an argument: the integral template excludes it, and
  // its conversions to bool and double are ambiguous. Wrapping it here forces the range test of
  // bind_u64, which receives name as its `what`.
  std::uint64_t value;
  std::string_view name;
};

inline std::expected<void, StoreError> bind_one(Statement& s, int i, bool v) {
  return s.bind(i, std::int64_t{v ? 1 : 0});
}
template <std::integral I>
requires(!std::same_as<I, bool> &&
         !std::same_as<I, std::uint64_t>) std::expected<void, StoreError> bind_one(Statement& s,
                                                                                   int i, I v) {
  return s.bind(i, static_cast<std::int64_t>(v));
}
inline std::expected<void, StoreError> bind_one(Statement& s, int i, U64 v) {
  return s.bind_u64(i, v.value, v.name);
}
inline std::expected<void, StoreError> bind_one(Statement& s, int i, double v) {
  return s.bind(i, v);
}
inline std::expected<void, StoreError> bind_one(Statement& s, int i, std::string_view v) {
  return s.bind(i, v);
}
inline std::expected<void, StoreError> bind_one(Statement& s, int i, const std::string& v) {
  return s.bind(i, std::string_view(v));
}
// Needed for string literals: without this overload a char pointer would convert to bool, a
// built-in conversion preferred over building a string_view, and be stored as 1. The pointer must
// not be null.
inline std::expected<void, StoreError> bind_one(Statement& s, int i, const char* v) {
  return s.bind(i, std::string_view(v));
}
// Takes a literal std::nullopt, from which the optional template below cannot deduce T.
inline std::expected<void, StoreError> bind_one(Statement& s, int i, std::nullopt_t) {
  return s.bind_null(i);
}
inline std::expected<void, StoreError> bind_one(Statement& s, int i, std::span<const std::byte> v) {
  return s.bind(i, v);
}
inline std::expected<void, StoreError> bind_one(Statement& s, int i,
                                                const std::vector<std::byte>& v) {
  return s.bind(i, std::span<const std::byte>(v));
}
// An absent value becomes NULL; a present one goes back through bind_one by its own type, so an
// optional<bool> holding true is stored as 1. Declare overloads for further types above this
// template, because argument-dependent lookup on Statement does not search detail.
template <class T>
std::expected<void, StoreError> bind_one(Statement& s, int i, const std::optional<T>& v) {
  if (!v) return s.bind_null(i);
  if constexpr (std::is_floating_point_v<T>) {
    return s.bind(i, static_cast<double>(*v));
  } else {
    return bind_one(s, i, *v);
  }
}

template <class... Args>
std::expected<void, StoreError> bind_all(Statement& s, const Args&... args) {
  // Raised before each use, so the first argument lands on ?1. With no arguments the default
  // result, success, is returned.
  int i = 0;
  std::expected<void, StoreError> result;
  // Stops at the first failure.
  ((result = result ? bind_one(s, ++i, args) : result), ...);
  return result;
}

// Prepare, bind, run: one autocommit statement.
template <class... Args>
std::expected<void, StoreError> execute(const Connection& conn, std::string_view sql,
                                        const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // A failed bind returns before run(), so nothing has been written. Inside a transaction already
  // open on conn, the write belongs to that transaction and is undone with it.
  if (auto b = bind_all(*stmt, args...); !b) return b;
  return stmt->run();
}

// One column into a field of its own type: the strict reads of Statement, chosen by the field.
inline std::expected<void, StoreError> read_column(const Statement& s, int c, std::int64_t& out) {
  auto v = s.column_i64(c);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
inline std::expected<void, StoreError> read_column(const Statement& s, int c,
                                                   std::optional<std::int64_t>& out) {
  auto v = s.column_opt_i64(c);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
inline std::expected<void, StoreError> read_column(const Statement& s, int c, double& out) {
  auto v = s.column_f64(c);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
inline std::expected<void, StoreError> read_column(const Statement& s, int c,
                                                   std::optional<double>& out) {
  auto v = s.column_opt_f64(c);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
inline std::expected<void, StoreError> read_column(const Statement& s, int c, std::string& out) {
  auto v = s.column_text(c);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}
inline std::expected<void, StoreError> read_column(const Statement& s, int c,
                                                   std::optional<std::string>& out) {
  auto v = s.column_opt_text(c);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

// Columns first, first + 1, ... into the fields in order; stops at the first failure.
template <class... Fields>
std::expected<void, StoreError> read_columns(const Statement& s, int first, Fields&... fields) {
  // Raised after each use: first = 0 reads columns 0, 1, 2. On failure the earlier fields are
  // already overwritten, so discard the whole target.
  int c = first;
  std::expected<void, StoreError> result;
  ((result = result ? read_column(s, c++, fields) : result), ...);
  return result;
}

}  // namespace tzor::ops_store::detail
