#pragma once
// Writers for both regimes. A Value writes its objects in ascending byte order; a Writer
// driven member by member keeps whatever order the caller gives (typed records in declared
// order). Numbers, strings and the pretty layout follow one set of rules everywhere:
//  - shortest text that reads back to the same value; a whole float keeps ".0";
//    positional for 1e-5 <= |v| < 1e16, else exponent form with no "+" and no padding;
//    non-finite floats are null; f32 writes its shortest 32-bit form;
//  - strings escape only '"', '\\' and controls below 0x20 (\b \t \n \f \r, else \u00xx);
//  - compact has no spaces; pretty indents by two spaces, writes "key": value, [] and {}.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/json/value.hpp"

namespace tzor::json {

std::string to_string(const Value& v);         // compact
std::string to_pretty_string(const Value& v);  // two-space indent, no trailing newline

void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);
// The form error messages use for a found float: shortest digits, always positional, ".0" when
// whole (1e-7 -> 0.0000001, 2^64 -> 18446744073709552000.0, -0.0 -> -0.0).
void append_f64_positional(std::string& out, double d);
void append_u64(std::string& out, std::uint64_t u);
void append_i64(std::string& out, std::int64_t i);
void append_escaped(std::string& out, std::string_view s);  // with the surrounding quotes

class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& null();
  Writer& boolean(bool b);
  Writer& u64(std::uint64_t u);
  Writer& i64(std::int64_t i);
  Writer& f64(double d);
  Writer& f32(float f);
  Writer& string(std::string_view s);
  Writer& value(const Value& v);  // a Value's objects are written sorted
  // Text already in JSON form (compact); written as it stands.
  Writer& raw(std::string_view json);

 private:
  void before_value();
  struct Frame {
    bool object;
    std::size_t count;
  };
  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
};

}  // namespace tzor::json
