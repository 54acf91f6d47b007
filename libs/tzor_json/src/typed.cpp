/*
 * Reads typed results from two sources: JSON text, pulled through ByteIn and its PullReader, and
 * an existing Value, walked through ValueIn. The paired readers apply the same limits and wording,
 * while the text side also records an offset for the line and column. A failing reader returns
 * false, path segments are prepended on the way out, and byte_error or value_error builds the
 * final ReadError. Lists and maps are read by calling begin once, then next before each element
 * until it reports no more.
 */
#include "tzor/json/typed.hpp"

#include "tzor/json/read.hpp"

namespace tzor::json {

std::string ReadError::text() const {
  std::string out;
  if (!path.empty()) {
    out = path;
    out.append(": ");
  }
  out.append(message);
  if (has_position) {
    out.append(" at line ");
    append_u64(out, line);
    out.append(" column ");
    append_u64(out, column);
  }
  return out;
}

std::string missing_argument_text(std::string_view command, std::string_view argument) {
  std::string out = "command ";
  out.append(command);
  out.append(" missing required key ");
  out.append(argument);
  return out;
}

// The argument is printed before the command, the reverse of the parameter order.
std::string invalid_argument_text(std::string_view command, std::string_view argument,
                                  std::string_view reason) {
  std::string out = "invalid args `";
  out.append(argument);
  out.append("` for command `");
  out.append(command);
  out.append("`: ");
  out.append(reason);
  return out;
}

// The phrases must match those of PullReader::describe_found, so that an error reads the same for
// text and for a Value. Containers are named by shape alone, without their contents.
std::string describe(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      out = "integer `";
      append_u64(out, v.as_unsigned());
      out.push_back('`');
      return out;
    case Kind::Negative:
      out = "integer `";
      append_i64(out, v.as_negative());
      out.push_back('`');
      return out;
    case Kind::Float:
      out = "floating point `";
      append_f64_positional(out, v.as_float());
      out.push_back('`');
      return out;
    case Kind::String:
      append_found_string(out, v.as_string());
      return out;
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return out;
}

// The list changes form with its length: nothing, then `a`, then `a` or `b`, and from three names
// on one of `a`, `b`, `c`.
std::string unknown_variant_text(std::string_view given,
                                 const std::vector<std::string_view>& names) {
  std::string out = "unknown variant `";
  out.append(given);
  out.append("`, expected ");
  auto tick = [&](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  if (names.empty()) {
    out.append("nothing");
  } else if (names.size() == 1) {
    tick(names[0]);
  } else if (names.size() == 2) {
    tick(names[0]);
    out.append(" or ");
    tick(names[1]);
  } else {
    out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      tick(names[i]);
    }
  }
  return out;
}

namespace {

// Paths grow from the innermost level outwards, each enclosing level adding its part in front. An
// error in element 2 of b inside a goes from [2] to b[2] to a.b[2]. No dot is put before a
// bracket.
void prefix(std::string& path, std::string_view key) {
  if (path.empty()) {
    path.assign(key);
  } else if (path.front() == '[') {
    path.insert(0, key);
  } else {
    // The dot goes in first and the key in front of it: b becomes .b, then a.b.
    path.insert(0, ".");
    path.insert(0, key);
  }
}

// A dot follows the bracket only when a key comes next: x becomes [0].x, while [1] becomes [0][1].
void prefix_index_to(std::string& path, std::size_t i) {
  std::string seg = "[";
  append_u64(seg, i);
  seg.push_back(']');
  if (!path.empty() && path.front() != '[') seg.push_back('.');
  path.insert(0, seg);
}

// A hint with its own wording replaces the reader's default name in messages.
std::string_view pick(FieldHint h, std::string_view name) {
  return h.expected.empty() ? name : h.expected;
}

bool is_number_start(int c) {
  return c == '-' || (c >= '0' && c <= '9');
}

// Serves numbers that read_number has already consumed. invalid_type cannot be used at that point,
// because describe_found would read whatever comes after the number.
std::string integer_text(std::string_view what, const Number& n, std::string_view expected) {
  std::string m(what);
  if (n.kind == Kind::Unsigned) {
    m.append(": integer `");
    append_u64(m, n.u);
  } else if (n.kind == Kind::Negative) {
    m.append(": integer `");
    append_i64(m, n.i);
  } else {
    m.append(": floating point `");
    append_f64_positional(m, n.d);
  }
  m.append("`, expected ");
  m.append(expected);
  return m;
}

}  // namespace

// Reads the unexpected value in order to name it. If that value is itself malformed,
// describe_found has recorded the syntax or EOF fault and no type error is added.
bool ByteIn::invalid_type(std::string_view expected) {
  std::string found;
  std::size_t end = 0;
  if (!r.describe_found(found, end)) return false;
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return r.fail(FaultKind::Data, m, end);
}

void ByteIn::prefix_key(std::string_view key) {
  prefix(path, key);
}
void ByteIn::prefix_index(std::size_t i) {
  prefix_index_to(path, i);
}

bool ValueIn::invalid_type(const Value& found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += describe(found);
  m += ", expected ";
  m += expected;
  return fail(std::move(m));
}

// For a value whose kind is acceptable but whose range or size is not; a wrong kind goes to
// invalid_type.
bool ValueIn::invalid_value(const Value& found, std::string_view expected) {
  std::string m = "invalid value: ";
  m += describe(found);
  m += ", expected ";
  m += expected;
  return fail(std::move(m));
}

void ValueIn::prefix_key(std::string_view key) {
  prefix(path, key);
}
void ValueIn::prefix_index(std::size_t i) {
  prefix_index_to(path, i);
}

namespace detail {

// length_text extends the finished description, so the order matters. For the name Point and 2
// fields it becomes "struct Point with 2 elements".
void doc_info_init(DocInfo& info, std::string_view name, std::size_t fields) {
  info.name.assign(name);
  info.description = "struct ";
  info.description += name;
  info.length_text = info.description;
  info.length_text += " with ";
  append_u64(info.length_text, fields);
  info.length_text += fields == 1 ? " element" : " elements";
  info.field_count = fields;
}

// Accepts a bare string such as "red" or the start of an object such as {"red":null}. In the
// object form it stops after the key, and finish_word_object must then read the rest. word may
// view the reader's scratch buffer, so it has to be used or copied before more strings are read.
bool read_word(ByteIn& in, std::string_view& word, std::size_t& word_end, bool& object_form) {
  int c = in.peek_value();
  if (c == -1) return false;
  if (c == '"') {
    if (!in.r.read_string(word)) return false;
    // Taken right after the word, so a later error about it can point there and not at what
    // follows.
    word_end = in.r.pos();
    object_form = false;
    return true;
  }
  if (c != '{') return in.r.fail_here("expected value");
  if (!in.open()) return false;
  c = in.r.peek();
  if (c == -1) return in.r.fail_eof("EOF while parsing a value");
  if (c != '"') return in.invalid_type("variant identifier");
  if (!in.r.read_string(word)) return false;
  word_end = in.r.pos();
  object_form = true;
  return true;
}

// Completes the object form begun by read_word: a colon, null and the closing brace, with no
// second member allowed. in.close() here pairs with the in.open() made there.
bool finish_word_object(ByteIn& in, std::string_view name) {
  int c = in.r.peek();
  if (c == -1) return in.r.fail_eof("EOF while parsing an object");
  if (c != ':') return in.r.fail_here("expected `:`");
  in.r.advance();
  c = in.peek_value();
  if (c == -1) return false;
  const bool ok = c == 'n' ? in.r.read_literal("null") : in.invalid_type("unit");
  if (!ok) {
    // Only failures in the value get the word as a path segment; those in the surrounding
    // punctuation do not.
    in.prefix_key(name);
    return false;
  }
  c = in.r.peek();
  if (c == '}') {
    in.r.advance();
    in.close();
    return true;
  }
  if (c == -1) return in.r.fail_eof("EOF while parsing an object");
  return in.r.fail_here("expected value");
}

// The counterpart of read_word for a Value. unit is null for a plain string; otherwise it points
// at the member's value inside v, which is not checked here and must not outlive v.
bool read_word_value(ValueIn& in, const Value& v, std::string_view& word, const Value*& unit) {
  if (v.is_string()) {
    word = v.as_string();
    unit = nullptr;
    return true;
  }
  if (v.is_object()) {
    const Object& o = v.as_object();
    // Exactly one key is required, since begin() below would be invalid on an empty object and
    // ambiguous on a larger one.
    if (o.size() != 1) return in.invalid_value(v, "map with a single key");
    word = o.begin()->first;
    unit = &o.begin()->second;
    return true;
  }
  return in.invalid_type(v, "string or map");
}

// Requires a further element: a closing bracket is refused both in place of the comma and after
// it. On success the next element is still unread.
bool array_separator(ByteIn& in) {
  int c = in.r.peek();
  if (c == -1) return in.r.fail_eof("EOF while parsing a list");
  if (c != ',') return in.r.fail_here("expected `,` or `]`");
  in.r.advance();
  c = in.r.peek();
  if (c == ']') return in.r.fail_here("trailing comma");
  if (c == -1) return in.r.fail_eof("EOF while parsing a value");
  return true;
}

// Requires the list to end here, so for [1,2,3] after two elements the comma is consumed and the 3
// is refused. Unlike list_next, it does not call in.close().
bool array_close(ByteIn& in) {
  int c = in.r.peek();
  if (c == ']') {
    in.r.advance();
    return true;
  }
  if (c == -1) return in.r.fail_eof("EOF while parsing a list");
  if (c == ',') {
    in.r.advance();
    c = in.r.peek();
    if (c == ']') return in.r.fail_here("trailing comma");
    if (c == -1) return in.r.fail(FaultKind::Syntax, "trailing characters", in.r.text().size());
  }
  return in.r.fail_here("trailing characters");
}

// Returns true with have_key false at the closing brace, which is left unconsumed for the caller.
// key may view the scratch buffer, so it must be copied before another string is read. first has
// to be true on the opening call, as a comma is demanded otherwise.
bool object_next_key(ByteIn& in, bool first, std::string_view& key, bool& have_key) {
  int c = in.r.peek();
  have_key = false;
  if (c == '}') return true;
  if (!first) {
    if (c == -1) return in.r.fail_eof("EOF while parsing an object");
    if (c != ',') return in.r.fail_here("expected `,` or `}`");
    in.r.advance();
    c = in.r.peek();
    if (c == '}') return in.r.fail_here("trailing comma");
    if (c == -1) return in.r.fail_eof("EOF while parsing a value");
  } else if (c == -1) {
    return in.r.fail_eof("EOF while parsing an object");
  }
  if (c != '"') return in.r.fail_here("key must be a string");
  if (!in.r.read_string(key)) return false;
  have_key = true;
  return true;
}

bool object_colon(ByteIn& in) {
  const int c = in.r.peek();
  if (c == -1) return in.r.fail_eof("EOF while parsing an object");
  if (c != ':') return in.r.fail_here("expected `:`");
  in.r.advance();
  return true;
}

// A different byte is not an error here; it is simply left in place.
void close_silently(ByteIn& in, char closer) {
  if (in.r.peek() == static_cast<unsigned char>(closer)) in.r.advance();
}

// Steps over the closer first, so the error position covers the whole container. For {"a":1} with
// the reader on the brace at offset 6, the error is placed at 7.
bool record_error(ByteIn& in, char closer, std::string message) {
  close_silently(in, closer);
  return in.data_error(std::move(message), in.r.pos());
}

// Consumes the input only if it is null; another value stays unread for the caller's next reader.
// A word that merely starts with n fails in read_literal.
bool peek_null(ByteIn& in, bool& is_null) {
  const int c = in.peek_value();
  if (c == -1) return false;
  is_null = c == 'n';
  if (is_null) return in.r.read_literal("null");
  return true;
}

bool read_string(ByteIn& in, std::string& out, FieldHint h) {
  const int c = in.peek_value();
  if (c == -1) return false;
  if (c != '"') return in.invalid_type(pick(h, "a string"));
  // The view may point into the scratch buffer, so it is copied into out.
  std::string_view s;
  if (!in.r.read_string(s)) return false;
  out.assign(s);
  return true;
}

bool read_string(ValueIn& in, const Value& v, std::string& out, FieldHint h) {
  if (!v.is_string()) return in.invalid_type(v, pick(h, "a string"));
  out = v.as_string();
  return true;
}

bool read_bool(ByteIn& in, bool& out, FieldHint h) {
  const int c = in.peek_value();
  if (c == 't') {
    out = true;
    return in.r.read_literal("true");
  }
  if (c == 'f') {
    out = false;
    return in.r.read_literal("false");
  }
  // A -1 from peek_value is returned with no fault added here, unlike a -1 from r.peek(), which
  // callers turn into an EOF fault themselves.
  if (c == -1) return false;
  return in.invalid_type(pick(h, "a boolean"));
}

bool read_bool(ValueIn& in, const Value& v, bool& out, FieldHint h) {
  if (!v.is_bool()) return in.invalid_type(v, pick(h, "a boolean"));
  out = v.as_bool();
  return true;
}

// Integers above max and negative ones are invalid values, while a Float is an invalid type. That
// includes 3.0 and integers of 2^64 or more, which read_number delivers as Float. With max 255,
// 255 is stored and 256 is refused as an invalid value.
bool read_unsigned(ByteIn& in, std::uint64_t& out, std::uint64_t max, std::string_view name,
                   FieldHint h) {
  const int c = in.peek_value();
  if (c == -1) return false;
  const std::string_view nm = pick(h, name);
  if (!is_number_start(c)) return in.invalid_type(nm);
  Number n;
  if (!in.r.read_number(n)) return false;
  if (n.kind == Kind::Unsigned && n.u <= max) {
    out = n.u;
    return true;
  }
  const bool type_error = n.kind == Kind::Float;
  return in.data_error(integer_text(type_error ? "invalid type" : "invalid value", n, nm),
                       in.r.pos());
}

bool read_unsigned(ValueIn& in, const Value& v, std::uint64_t& out, std::uint64_t max,
                   std::string_view name, FieldHint h) {
  const std::string_view nm = pick(h, name);
  if (v.kind() == Kind::Unsigned && v.as_unsigned() <= max) {
    out = v.as_unsigned();
    return true;
  }
  // An integer that reaches this point is negative or too large, so the range is at fault and not
  // the type.
  if (v.is_integer()) return in.invalid_value(v, nm);
  return in.invalid_type(v, nm);
}

// max must not be negative, because it is compared after a cast to unsigned. With min -128 and max
// 127, 127 passes the first test and -128 the second, while 128 and -129 pass neither.
bool read_signed(ByteIn& in, std::int64_t& out, std::int64_t min, std::int64_t max,
                 std::string_view name, FieldHint h) {
  const int c = in.peek_value();
  if (c == -1) return false;
  const std::string_view nm = pick(h, name);
  if (!is_number_start(c)) return in.invalid_type(nm);
  Number n;
  if (!in.r.read_number(n)) return false;
  if (n.kind == Kind::Unsigned && n.u <= static_cast<std::uint64_t>(max)) {
    out = static_cast<std::int64_t>(n.u);
    return true;
  }
  if (n.kind == Kind::Negative && n.i >= min) {
    out = n.i;
    return true;
  }
  const bool type_error = n.kind == Kind::Float;
  return in.data_error(integer_text(type_error ? "invalid type" : "invalid value", n, nm),
                       in.r.pos());
}

// Applies the same two range tests as the text version, but to a number already classified in v.
bool read_signed(ValueIn& in, const Value& v, std::int64_t& out, std::int64_t min, std::int64_t max,
                 std::string_view name, FieldHint h) {
  const std::string_view nm = pick(h, name);
  if (v.kind() == Kind::Unsigned && v.as_unsigned() <= static_cast<std::uint64_t>(max)) {
    out = static_cast<std::int64_t>(v.as_unsigned());
    return true;
  }
  if (v.kind() == Kind::Negative && v.as_negative() >= min) {
    out = v.as_negative();
    return true;
  }
  if (v.is_integer()) return in.invalid_value(v, nm);
  return in.invalid_type(v, nm);
}

bool read_float(ByteIn& in, double& out, std::string_view name, FieldHint h) {
  const int c = in.peek_value();
  if (c == -1) return false;
  if (!is_number_start(c)) return in.invalid_type(pick(h, name));
  Number n;
  if (!in.r.read_number(n)) return false;
  // Integers are accepted as well and are rounded if a double cannot hold them: 9007199254740993
  // becomes 9007199254740992.
  out = n.kind == Kind::Unsigned   ? static_cast<double>(n.u)
        : n.kind == Kind::Negative ? static_cast<double>(n.i)
                                   : n.d;
  return true;
}

bool read_float(ValueIn& in, const Value& v, double& out, std::string_view name, FieldHint h) {
  if (!v.is_number()) return in.invalid_type(v, pick(h, name));
  out = v.as_double();
  return true;
}

// in.depth is passed by reference, so containers in this value draw on the count kept by in, and
// parse_value restores it on success.
bool read_any(ByteIn& in, Value& out) {
  if (in.peek_value() == -1) return false;
  return in.r.parse_value(out, in.depth);
}

// Begins the sequence that list_next continues; the caller passes list_next an index counted up
// from 0.
bool list_begin(ByteIn& in, FieldHint h) {
  const int c = in.peek_value();
  if (c == -1) return false;
  if (c != '[') return in.invalid_type(pick(h, "a sequence"));
  return in.open();
}

// Sets more when an element is waiting to be read. At the closing bracket it consumes it and calls
// in.close(), so the caller has nothing left to close. For [7], index 0 gives more, and index 1
// meets the bracket and ends.
bool list_next(ByteIn& in, std::size_t index, bool& more) {
  int c = in.r.peek();
  more = false;
  if (c == ']') {
    in.r.advance();
    in.close();
    return true;
  }
  if (index > 0) {
    if (c == -1) return in.r.fail_eof("EOF while parsing a list");
    if (c != ',') return in.r.fail_here("expected `,` or `]`");
    in.r.advance();
    // Only a bracket is checked for after the comma; an end of text is left to the element reader.
    if (in.r.peek() == ']') return in.r.fail_here("trailing comma");
  } else if (c == -1) {
    return in.r.fail_eof("EOF while parsing a list");
  }
  more = true;
  return true;
}

bool map_begin(ByteIn& in, FieldHint h) {
  const int c = in.peek_value();
  if (c == -1) return false;
  if (c != '{') return in.invalid_type(pick(h, "a map"));
  return in.open();
}

// On success with more set, the key and colon are consumed and the value comes next, so the caller
// must read it before calling again with first false.
bool map_next(ByteIn& in, bool first, std::string& key, bool& more) {
  std::string_view k;
  more = false;
  if (!object_next_key(in, first, k, more)) return false;
  if (!more) {
    // object_next_key leaves the brace in place, so it is consumed here before the level is
    // closed.
    in.r.advance();  // '}'
    in.close();
    return true;
  }
  // Copied because k may view the scratch buffer, which reading the value can overwrite.
  key.assign(k);
  return object_colon(in);
}

// An earlier fault is passed on first, so leftover input is reported only after a successful read.
bool check_trailing(ByteIn& in, const ReadOptions& o) {
  if (in.r.failed()) return false;
  if (!o.allow_trailing && in.r.peek() != -1) return in.r.fail_here("trailing characters");
  return true;
}

// Call it once a fault has been recorded: a fault kind other than Data or Eof is reported as
// Syntax. The path is moved out of in, so a second call would not have it.
ReadError byte_error(ByteIn& in, const ReadOptions& o) {
  const Fault& f = in.r.fault();
  ReadError e;
  e.code = f.kind == FaultKind::Data  ? ReadErrc::Data
           : f.kind == FaultKind::Eof ? ReadErrc::Eof
                                      : ReadErrc::Syntax;
  e.message = f.message;
  if (o.paths) e.path = std::move(in.path);
  e.has_position = true;
  const LineColumn lc = line_column(in.r.text(), f.pos);
  e.line = lc.line;
  e.column = lc.column;
  return e;
}

// A Value carries no text offsets, so the position fields keep their initial state. Errors from
// this side have the code Data, as syntax was settled before the Value existed.
ReadError value_error(ValueIn& in, const ReadOptions& o) {
  ReadError e;
  e.code = ReadErrc::Data;
  e.message = std::move(in.message);
  if (o.paths) e.path = std::move(in.path);
  return e;
}

}  // namespace detail

}  // namespace tzor::json
