/*
 * Macros that unwrap a std::expected or return its error from the enclosing function.
 */
#pragma once
// Early-return helpers for std::expected (g++ 12 has no and_then).

#include <expected>
#include <utility>

#define TZOR_STORE_CAT2(a, b) a##b
// The extra level expands __LINE__ before pasting; a direct ## would produce the name
// tzor_try_v___LINE__ every time.
#define TZOR_STORE_CAT(a, b) TZOR_STORE_CAT2(a, b)

#define TZOR_TRY(expr)                                             \
  do {                                                             \
    auto&& tzor_try_r_ = (expr);                                   \
    if (!tzor_try_r_) return std::unexpected(tzor_try_r_.error()); \
  } while (false)

// Expands to several statements, so it needs braces under an if. var may also be a declaration.
#define TZOR_TRY_ASSIGN_IMPL(tmp, var, expr)     \
  auto tmp = (expr);                             \
  if (!tmp) return std::unexpected(tmp.error()); \
  var = std::move(*tmp)

#define TZOR_TRY_ASSIGN(var, expr) \
  TZOR_TRY_ASSIGN_IMPL(TZOR_STORE_CAT(tzor_try_v_, __LINE__), var, expr)
