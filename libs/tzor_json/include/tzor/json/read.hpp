#pragma once
// The strict reader: one JSON value, then (unless the caller allows trailing text) nothing but
// white space. White space is exactly space, tab, line feed and carriage return. Errors name
// what was expected and where: "{message} at line {line} column {column}", the column counting
// bytes from the line start up to the byte at fault (0 when nothing was read).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tzor/json/value.hpp"

namespace tzor::json {

struct ParseError {
  std::string message;
  std::size_t line = 1, column = 0;
  std::string text() const;  // "{message} at line {line} column {column}"
};

struct ParseOptions {
  bool allow_trailing = false;  // trailing non-whitespace ignored
  // Arrays and objects that may be open at once, the outermost included; opening one more
  // fails with "recursion limit exceeded". Readers whose rule is "more than 127 levels" pass 127.
  std::size_t max_depth = 128;
};

// Objects come out with keys in ascending byte order, the last duplicate winning. Numbers
// without fraction or exponent that fit in u64 (i64 when negative) are integers; every other
// number is a float ("-0" included).
std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

// Line and column of byte offset p in text (p <= text.size()).
struct LineColumn {
  std::size_t line = 1, column = 0;
};
LineColumn line_column(std::string_view text, std::size_t p);

}  // namespace tzor::json
