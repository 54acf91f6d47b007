#pragma once
// Typed reading and writing of documents declared once as a field table.
//
//   struct ClientIdentityInput {
//     std::optional<std::string> client_id, client_name, client_role, client_platform;
//     static const tzor::json::Doc<ClientIdentityInput>& json_doc();
//   };
//   enum class ParticipantStatus { Registered, Active, Done };
//   // Found by argument-dependent lookup; every accepted name in message order, synonyms
//   // included. Writing uses the first name of a value.
//   inline const tzor::json::Words<ParticipantStatus>& json_words(ParticipantStatus) {
//     using enum ParticipantStatus;
//     static const tzor::json::Words<ParticipantStatus> w{
//         {"registered", Registered}, {"upcoming", Registered}, {"active", Active},
//         {"done", Done}};
//     return w;
//   }
//   struct QuestionnaireStatusInput {
//     std::optional<std::uint16_t> device_id;
//     std::string slot;
//     std::vector<std::string> answered_question_ids;
//     std::optional<ParticipantStatus> status;
//     std::optional<ClientIdentityInput> client;
//     std::optional<tzor::json::Value> payload;       // free JSON value (null = absent)
//     bool confirm = false;                           // default: the member's initial value
//     static const tzor::json::Doc<QuestionnaireStatusInput>& json_doc();
//   };
//   // in a .cpp:
//   const Doc<QuestionnaireStatusInput>& QuestionnaireStatusInput::json_doc() {
//     using namespace tzor::json;
//     using T = QuestionnaireStatusInput;
//     static const Doc<T> d("QuestionnaireStatusInput", {
//         field<&T::device_id>("device_id"),                   // std::optional -> optional
//         field<&T::slot>("slot"),                             // otherwise required
//         field<&T::answered_question_ids>("answered_question_ids"),
//         field<&T::status>("status").alias("questionnaire_status"),
//         field<&T::client>("client").left_off(),              // may be left off in array form
//         field<&T::payload>("payload").left_off(),
//         field<&T::confirm>("confirm").defaulted(),           // absent -> initial value;
//     });                                                      // defaulted implies left_off
//     return d;
//   }
//   // API body: positions, path prefixes, trailing text ignored (tzor/json/body.hpp wraps
//   // this with the content-type and length checks and the 415/413/400/422 texts).
//   auto r = read<QuestionnaireStatusInput>(body, {.allow_trailing = true, .paths = true});
//   if (!r) status = r.error().is_syntax() ? 400 : 422, text = r.error().text();
//   // Worker output: one document, only white space after it, no paths.
//   auto w = read<BundleResult>(stdout_text);
//   // Desktop command argument: an already parsed value, no position suffix.
//   auto a = read_value<HybridPreprocessInput>(args_value);
//   // Writing: a typed record keeps its declared order; to_value() gives the sorted tree.
//   std::string s = write(record);            // compact, field order
//   Value tree = to_value(record);            // sorted keys, f32 widened to f64
//
// Member types understood: std::string, bool, std::uint8_t/16/32/64, std::int32_t/64,
// std::size_t (as u64 unless .expected() names it), float, double, Value, enums with
// json_words, records with json_doc, std::vector<T>, std::map<std::string, T>,
// std::optional<T> of any of these. A type of one's own gets a Codec<T> specialisation
// with the same four functions as the ones below.
//
// Reading from bytes is one pass over the text straight into the record: no tree is built
// except for Value members; values under unknown keys are checked without recursion, so their
// depth is unlimited. Every array and object read into the record takes one level of the
// nesting budget (ReadOptions::max_depth), the document itself included.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tzor/json/pull.hpp"
#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"

namespace tzor::json {

// Syntax and Eof come from the JSON text itself (an HTTP body answers 400), Data from a
// well-formed value that does not fit the document (422).
enum class ReadErrc {
  Syntax,  // malformed JSON, trailing characters, recursion limit, a status that is no value
  Eof,     // the text ended inside the JSON (also an empty or whitespace-only text)
  Data,    // invalid type/value/length, missing/duplicate field, unknown variant
};

struct ReadError {
  ReadErrc code = ReadErrc::Data;
  std::string path;     // "device_id", "answered_question_ids[1]", "status.done"; "" for none
  std::string message;  // the reader's message alone
  bool has_position = false;
  std::size_t line = 1, column = 0;
  bool is_syntax() const { return code != ReadErrc::Data; }
  // [path + ": "] + message [+ " at line L column C"]
  std::string text() const;
};

struct ReadOptions {
  bool allow_trailing = false;  // text after the document is ignored (API table routes)
  bool paths = false;           // prefix messages with the path of the failing value
  std::size_t max_depth = 128;  // levels of arrays and objects read into the record
};

// "command <cmd> missing required key <arg>" and "invalid args `<arg>` for command `<cmd>`:
// <reason>", the texts with which a desktop command refuses its arguments.
std::string missing_argument_text(std::string_view command, std::string_view argument);
std::string invalid_argument_text(std::string_view command, std::string_view argument,
                                  std::string_view reason);

// The found-value descriptions of messages: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
// "unknown variant `x`, expected one of `a`, `b`, `c`" / "expected `a` or `b`" / "expected `a`".
std::string unknown_variant_text(std::string_view given,
                                 const std::vector<std::string_view>& names);

enum class Presence {
  Required,   // absent: "missing field `k`"; null: invalid type
  Optional,   // absent or null: the member is left as it is (std::nullopt)
  Defaulted,  // absent: the member keeps its initial value; null: invalid type
};

// Reading context over bytes; custom codecs use it like the built-in ones do.
class ByteIn {
 public:
  ByteIn(std::string_view text, const ReadOptions& o) : r(text), depth(o.max_depth) {}

  PullReader r;
  std::size_t depth;
  std::string path;  // built while a failure unwinds

  // At '[' or '{': takes a level of the budget and consumes the bracket.
  bool open() {
    if (depth == 0) return r.fail_here("recursion limit exceeded");
    --depth;
    r.advance();
    return true;
  }
  void close() { ++depth; }
  // The value at the current position stands where `expected` was wanted.
  bool invalid_type(std::string_view expected);
  bool data_error(std::string message, std::size_t pos) {
    return r.fail(FaultKind::Data, message, pos);
  }
  void prefix_key(std::string_view key);
  void prefix_index(std::size_t i);
  // Skips white space; at the end of the text fails with "EOF while parsing a value".
  int peek_value() {
    const int c = r.peek();
    if (c == -1) r.fail_eof("EOF while parsing a value");
    return c;
  }
};

// Reading context over an already parsed value: no positions.
class ValueIn {
 public:
  std::string path;
  std::string message;
  bool failed = false;
  bool fail(std::string m) {
    if (!failed) {
      failed = true;
      message = std::move(m);
    }
    return false;
  }
  bool invalid_type(const Value& found, std::string_view expected);
  bool invalid_value(const Value& found, std::string_view expected);
  void prefix_key(std::string_view key);
  void prefix_index(std::size_t i);
};

// What a field tells its codec: an expected-text override ("usize" for a machine-word count).
struct FieldHint {
  std::string_view expected;
};

template <class T, class Enable = void>
struct Codec;  // read(ByteIn&, T&, FieldHint), read(ValueIn&, const Value&, T&, FieldHint),
               // write(Writer&, const T&), to_value(const T&)

// ---- enumerations -------------------------------------------------------------------------

template <class E>
using Words = std::vector<std::pair<std::string_view, E>>;

template <class E>
concept WordEnum = std::is_enum_v<E> && requires(E e) {
  { json_words(e) } -> std::convertible_to<const Words<E>&>;
};

namespace detail {
bool read_word(ByteIn& in, std::string_view& word, std::size_t& word_end, bool& object_form);
bool finish_word_object(ByteIn& in, std::string_view name);
bool read_word_value(ValueIn& in, const Value& v, std::string_view& word, const Value*& unit);
std::vector<std::string_view> names_of(const auto& words) {
  std::vector<std::string_view> n;
  n.reserve(words.size());
  for (const auto& w : words) n.push_back(w.first);
  return n;
}
}  // namespace detail

template <WordEnum E>
struct Codec<E> {
  static const Words<E>& words() { return json_words(E{}); }
  static const std::pair<std::string_view, E>* find(std::string_view w) {
    for (const auto& p : words())
      if (p.first == w) return &p;
    return nullptr;
  }
  // A string holding a name, or {"name": null}; anything else is "expected value".
  static bool read(ByteIn& in, E& out, FieldHint) {
    std::string_view word;
    std::size_t end = 0;
    bool object_form = false;
    if (!detail::read_word(in, word, end, object_form)) return false;
    const auto* p = find(word);
    if (!p) return in.data_error(unknown_variant_text(word, detail::names_of(words())), end);
    out = p->second;
    if (!object_form) return true;
    return detail::finish_word_object(in, p->first);
  }
  // A string, or an object with exactly one entry whose value is null.
  static bool read(ValueIn& in, const Value& v, E& out, FieldHint) {
    std::string_view word;
    const Value* unit = nullptr;
    if (!detail::read_word_value(in, v, word, unit)) return false;
    const auto* p = find(word);
    if (!p) return in.fail(unknown_variant_text(word, detail::names_of(words())));
    if (unit && !unit->is_null()) {
      in.invalid_type(*unit, "unit");
      in.prefix_key(p->first);
      return false;
    }
    out = p->second;
    return true;
  }
  static std::string_view name(E e) {
    for (const auto& p : words())
      if (p.second == e) return p.first;
    return {};
  }
  static void write(Writer& w, const E& e) { w.string(name(e)); }
  static Value to_value(const E& e) { return Value(name(e)); }
};

// ---- records ------------------------------------------------------------------------------

template <class Rec>
class Doc;

template <class T>
concept Record = requires {
  { T::json_doc() } -> std::convertible_to<const Doc<T>&>;
};

template <class Rec>
struct Field {
  std::string_view key;
  std::string_view alias_key;
  Presence presence = Presence::Required;
  bool may_be_left_off = false;
  bool left_off_set = false;
  bool omit_none = false;
  FieldHint hint;
  bool (*read_bytes)(ByteIn&, Rec&, FieldHint) = nullptr;
  bool (*read_value)(ValueIn&, const Value&, Rec&, FieldHint) = nullptr;
  void (*write)(Writer&, const Rec&) = nullptr;
  Value (*to_value)(const Rec&) = nullptr;
  bool (*is_none)(const Rec&) = nullptr;  // an optional member without value

  // A second spelling of the key; messages still name `key`.
  Field alias(std::string_view a) && {
    alias_key = a;
    return std::move(*this);
  }
  Field required() && {
    presence = Presence::Required;
    return std::move(*this);
  }
  Field optional() && {
    presence = Presence::Optional;
    return std::move(*this);
  }
  // Absent: the member keeps the value a default-constructed record gives it; null refused.
  Field defaulted() && {
    presence = Presence::Defaulted;
    return std::move(*this);
  }
  // Whether a short array form may end before this member (default: only when defaulted).
  Field left_off(bool yes = true) && {
    may_be_left_off = yes;
    left_off_set = true;
    return std::move(*this);
  }
  // Writing leaves the key out when the optional member has no value (default: null).
  Field omit_if_none() && {
    omit_none = true;
    return std::move(*this);
  }
  // Overrides the expected text of the member's kind (integer type names).
  Field expected(std::string_view text) && {
    hint.expected = text;
    return std::move(*this);
  }
};

namespace detail {
template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
  using record = C;
  using type = T;
};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// One member of a record. Presence defaults to Optional for std::optional members and to
// Required for the others.
template <auto Member>
auto field(std::string_view key) {
  using Tr = detail::member_traits<decltype(Member)>;
  using Rec = typename Tr::record;
  using T = typename Tr::type;
  Field<Rec> f;
  f.key = key;
  f.presence = detail::is_optional<T>::value ? Presence::Optional : Presence::Required;
  f.read_bytes = [](ByteIn& in, Rec& r, FieldHint h) { return Codec<T>::read(in, r.*Member, h); };
  f.read_value = [](ValueIn& in, const Value& v, Rec& r, FieldHint h) {
    return Codec<T>::read(in, v, r.*Member, h);
  };
  f.write = [](Writer& w, const Rec& r) { Codec<T>::write(w, r.*Member); };
  f.to_value = [](const Rec& r) { return Codec<T>::to_value(r.*Member); };
  if constexpr (detail::is_optional<T>::value)
    f.is_none = [](const Rec& r) { return !(r.*Member).has_value(); };
  return f;
}

namespace detail {
// The untyped part of a document, shared by every Doc<Rec>.
struct DocInfo {
  std::string name;         // "TimerStartInput"
  std::string description;  // "struct TimerStartInput"
  std::string length_text;  // "struct TimerStartInput with 1 element"
  std::size_t field_count = 0;
};
void doc_info_init(DocInfo& info, std::string_view name, std::size_t fields);
// Array form: the element separator before element i (> 0); false on a fault.
bool array_separator(ByteIn& in);
// Array form closing step: consumes ']' or reports what stands instead.
bool array_close(ByteIn& in);
// Object form: positions at the next key (true, key read) or at '}' (false, no fault).
bool object_next_key(ByteIn& in, bool first, std::string_view& key, bool& have_key);
bool object_colon(ByteIn& in);
// A whole-record fault: the closing step runs first, then the fault takes its position.
bool record_error(ByteIn& in, char closer, std::string message);
void close_silently(ByteIn& in, char closer);
bool peek_null(ByteIn& in, bool& is_null);  // consumes a null literal
}  // namespace detail

template <class Rec>
class Doc {
 public:
  Doc(std::string_view name, std::vector<Field<Rec>> fields) : fields_(std::move(fields)) {
    // The seen-set of the object form holds 128 members; a larger table is a programming error.
    if (fields_.size() > 128) std::abort();
    detail::doc_info_init(info_, name, fields_.size());
    for (auto& f : fields_)
      if (!f.left_off_set) f.may_be_left_off = f.presence == Presence::Defaulted;
  }

  const detail::DocInfo& info() const { return info_; }
  const std::vector<Field<Rec>>& fields() const { return fields_; }

  int find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const auto& f = fields_[i];
      if (f.key == key || (!f.alias_key.empty() && f.alias_key == key)) return static_cast<int>(i);
    }
    return -1;
  }

  bool read(ByteIn& in, Rec& out) const {
    const int c = in.peek_value();
    if (c == '{') return read_object(in, out);
    if (c == '[') return read_array(in, out);
    if (c == -1) return false;
    return in.invalid_type(info_.description);
  }

  bool read(ValueIn& in, const Value& v, Rec& out) const {
    if (v.is_object()) return read_object(in, v.as_object(), out);
    if (v.is_array()) return read_array(in, v.as_array(), out);
    return in.invalid_type(v, info_.description);
  }

  void write(Writer& w, const Rec& r) const {
    w.begin_object();
    for (const auto& f : fields_) {
      if (f.omit_none && f.is_none && f.is_none(r)) continue;
      w.key(f.key);
      f.write(w, r);
    }
    w.end_object();
  }

  Value to_value(const Rec& r) const {
    Value v = Value::object();
    for (const auto& f : fields_) {
      if (f.omit_none && f.is_none && f.is_none(r)) continue;
      v.as_object().insert_or_assign(std::string(f.key), f.to_value(r));
    }
    return v;
  }

 private:
  bool read_field(ByteIn& in, const Field<Rec>& f, Rec& out) const {
    if (f.presence == Presence::Optional) {
      bool is_null = false;
      if (!detail::peek_null(in, is_null)) return false;
      if (is_null) return true;
    }
    return f.read_bytes(in, out, f.hint);
  }

  bool read_object(ByteIn& in, Rec& out) const {
    if (!in.open()) return false;
    std::bitset<128> seen;
    bool first = true;
    for (;;) {
      std::string_view key;
      bool have_key = false;
      if (!detail::object_next_key(in, first, key, have_key)) return false;
      if (!have_key) break;
      first = false;
      const int idx = find(key);
      if (idx >= 0 && seen[static_cast<std::size_t>(idx)]) {
        in.close();
        return detail::record_error(in, '}',
                                    "duplicate field `" + std::string(fields_[idx].key) + "`");
      }
      // The key text must outlive reading the value when it sits in the scratch buffer.
      std::string owned;
      const std::string_view t = in.r.text();
      if (key.data() < t.data() || key.data() > t.data() + t.size()) {
        owned.assign(key);
        key = owned;
      }
      if (!detail::object_colon(in)) return false;
      bool ok;
      if (idx >= 0) {
        seen[static_cast<std::size_t>(idx)] = true;
        ok = read_field(in, fields_[idx], out);
      } else {
        ok = in.r.skip_value();
      }
      if (!ok) {
        in.prefix_key(key);
        return false;
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::Required) {
        in.close();
        return detail::record_error(in, '}', "missing field `" + std::string(fields_[i].key) + "`");
      }
    }
    in.r.advance();  // '}'
    in.close();
    return true;
  }

  bool read_array(ByteIn& in, Rec& out) const {
    if (!in.open()) return false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const int c = in.r.peek();
      if (c == ']') {
        for (std::size_t k = i; k < fields_.size(); ++k) {
          if (!fields_[k].may_be_left_off) {
            in.close();
            std::string m = "invalid length ";
            append_u64(m, k);
            m += ", expected ";
            m += info_.length_text;
            return detail::record_error(in, ']', std::move(m));
          }
        }
        in.r.advance();
        in.close();
        return true;
      }
      if (i > 0) {
        if (!detail::array_separator(in)) return false;
      } else if (c == -1) {
        return in.r.fail_eof("EOF while parsing a list");
      }
      if (!read_field(in, fields_[i], out)) {
        in.prefix_index(i);
        return false;
      }
    }
    if (!detail::array_close(in)) return false;
    in.close();
    return true;
  }

  bool read_object(ValueIn& in, const Object& o, Rec& out) const {
    std::bitset<128> seen;
    for (const auto& [k, v] : o) {
      const int idx = find(k);
      if (idx < 0) continue;
      const auto& f = fields_[static_cast<std::size_t>(idx)];
      if (seen[static_cast<std::size_t>(idx)])
        return in.fail("duplicate field `" + std::string(f.key) + "`");
      seen[static_cast<std::size_t>(idx)] = true;
      if (f.presence == Presence::Optional && v.is_null()) continue;
      if (!f.read_value(in, v, out, f.hint)) {
        in.prefix_key(k);
        return false;
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (!seen[i] && fields_[i].presence == Presence::Required)
        return in.fail("missing field `" + std::string(fields_[i].key) + "`");
    return true;
  }

  bool read_array(ValueIn& in, const Array& a, Rec& out) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const auto& f = fields_[i];
      if (i >= a.size()) {
        if (f.may_be_left_off) continue;
        std::string m = "invalid length ";
        append_u64(m, i);
        m += ", expected ";
        m += info_.length_text;
        return in.fail(std::move(m));
      }
      if (f.presence == Presence::Optional && a[i].is_null()) continue;
      if (!f.read_value(in, a[i], out, f.hint)) {
        in.prefix_index(i);
        return false;
      }
    }
    if (a.size() > fields_.size()) {
      std::string m = "invalid length ";
      append_u64(m, a.size());
      m += ", expected fewer elements in array";
      return in.fail(std::move(m));
    }
    return true;
  }

  std::vector<Field<Rec>> fields_;
  detail::DocInfo info_;
};

template <Record T>
struct Codec<T> {
  static bool read(ByteIn& in, T& out, FieldHint) { return T::json_doc().read(in, out); }
  static bool read(ValueIn& in, const Value& v, T& out, FieldHint) {
    return T::json_doc().read(in, v, out);
  }
  static void write(Writer& w, const T& r) { T::json_doc().write(w, r); }
  static Value to_value(const T& r) { return T::json_doc().to_value(r); }
};

}  // namespace tzor::json

#include "tzor/json/detail/typed_kinds.hpp"

namespace tzor::json {

// ---- entry points -------------------------------------------------------------------------

namespace detail {
ReadError byte_error(ByteIn& in, const ReadOptions& o);
ReadError value_error(ValueIn& in, const ReadOptions& o);
bool check_trailing(ByteIn& in, const ReadOptions& o);
}  // namespace detail

// Reads one T from JSON text: one pass, positions in every message.
template <class T>
std::expected<T, ReadError> read(std::string_view text, const ReadOptions& o = {}) {
  ByteIn in(text, o);
  T out{};
  if (Codec<T>::read(in, out, {}) && detail::check_trailing(in, o)) return out;
  return std::unexpected(detail::byte_error(in, o));
}

// Reads one T from an already parsed value: keys in ascending byte order, no positions.
template <class T>
std::expected<T, ReadError> read_value(const Value& v, const ReadOptions& o = {}) {
  ValueIn in;
  T out{};
  if (Codec<T>::read(in, v, out, {})) return out;
  return std::unexpected(detail::value_error(in, o));
}

// A typed value written whole: records in declared order, maps sorted, compact by default.
template <class T>
std::string write(const T& v, bool pretty = false) {
  std::string out;
  Writer w(out, pretty);
  Codec<T>::write(w, v);
  return out;
}
template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// The same value as a tree (every object sorted, f32 widened), for documents assembled
// member by member.
template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

}  // namespace tzor::json
