#pragma once
// The pull reader over bytes that the parser and the typed toolkit share: one pass over the
// text, positions tracked as byte offsets, the first fault kept. Every reading call returns
// false once a fault is recorded; later faults never replace the first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/json/value.hpp"

namespace tzor::json {

// Syntax and Eof are faults of the JSON text (an HTTP body answers 400), Data is a
// well-formed value that does not fit the record (422).
enum class FaultKind { None, Syntax, Eof, Data };

struct Fault {
  FaultKind kind = FaultKind::None;
  std::string message;
  std::size_t pos = 0;  // byte offset the line and column are counted to
};

struct Number {
  Kind kind = Kind::Unsigned;  // Unsigned, Negative or Float
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

class PullReader {
 public:
  explicit PullReader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  // Skips white space and returns the next byte (unconsumed), or -1 at the end.
  int peek() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  void advance(std::size_t n = 1) { pos_ += n; }

  bool failed() const { return fault_.kind != FaultKind::None; }
  const Fault& fault() const { return fault_; }
  Fault take_fault() { return std::move(fault_); }
  void clear_fault() { fault_ = {}; }
  // Records a fault at offset p unless one is already there; always returns false.
  bool fail(FaultKind kind, std::string_view message, std::size_t p);
  // Syntax fault at the byte at the current offset (column names that byte).
  bool fail_here(std::string_view message) { return fail(FaultKind::Syntax, message, pos_ + 1); }
  // The text ended where more was needed.
  bool fail_eof(std::string_view message) { return fail(FaultKind::Eof, message, text_.size()); }

  // At '"': reads the string, escapes decoded and UTF-8 checked. The view points into the text
  // or into the reader's scratch buffer and lives until the next string is read.
  bool read_string(std::string_view& out);
  // At '-' or a digit.
  bool read_number(Number& out);
  // At the first letter of a literal: consumes `word` ("null", "true", "false").
  bool read_literal(std::string_view word);
  // At the first byte of any value: checks it without building anything and without using
  // the stack, however deep it nests.
  bool skip_value();
  // Reads any value into a tree; each array and object takes one level of depth_budget.
  bool parse_value(Value& out, std::size_t& depth_budget);
  // At a value that stands where something else was expected: reads it and describes it as
  // messages do ("null", "boolean `true`", "integer `5`", "floating point `1.5`",
  // "string \"x\"", "sequence", "map"); end_pos is the offset such a fault points at (the end
  // of the value's text, or the byte before a bracket, which stays unread).
  bool describe_found(std::string& found, std::size_t& end_pos);

 private:
  bool read_string_slow(std::size_t start, std::string_view& out);
  bool read_escape();
  bool check_utf8(std::size_t& p);
  bool skip_string();
  bool skip_number();
  bool parse_array(Value& out, std::size_t& depth_budget);
  bool parse_object(Value& out, std::size_t& depth_budget);

  std::string_view text_;
  std::size_t pos_ = 0;
  Fault fault_;
  std::string scratch_;
  std::vector<char> skip_stack_;
  std::vector<Value> element_stack_;
};

// "invalid type: {found}, expected {expected}" and friends use these descriptions.
void append_found_string(std::string& out, std::string_view s);  // string "x"

}  // namespace tzor::json
