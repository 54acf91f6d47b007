#pragma once
// The argument model of the desktop's commands: a command's arguments are a record whose static
// `fields()` table names each argument's key and member, in the order the frame reads them. The
// frame reads every argument into the record before the body runs, for synchronous and
// asynchronous commands alike, and answers the first refused one with its argument error text.
//
//   struct SendGatewayCommand {
//     std::string line;                                  // required
//     std::optional<std::uint64_t> wait_timeout_ms;      // absent or null: none
//     static constexpr auto fields() {
//       using T = SendGatewayCommand;
//       return std::tuple{arg<&T::line>("line"), arg<&T::wait_timeout_ms>("waitTimeoutMs")};
//     }
//   };
//
// Member types understood: std::string, bool, std::uint8_t/16/32/64, std::int64_t and their
// std::optional forms; std::optional<std::vector<std::uint16_t>>; json::Value (any value, a
// missing key refused; `.shaped(name)` refuses what is neither object nor array as
// "struct name"); std::optional<json::Value> (absent: none, null kept); Typed<T> (the value read
// as T by ArgCodec<T>, json::read_value<T> unless specialised); Records<T> (an optional list of
// shaped records, each read as T); a pointer to a part of the shared state through
// `state<&T::member, &SidecarState::part>()`, refused when the program registered none. T may be
// declared only: it is read where the command registers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <tzor/json/read.hpp>
#include <tzor/json/typed.hpp>
#include <tzor/json/value.hpp>

#include "dispatch/args.hpp"
#include "dispatch/shared_state.hpp"

namespace tzor::studio {

// An argument read as a typed record or value of its owner's.
template <class T>
struct Typed {
  std::shared_ptr<const T> value;
  const T& operator*() const { return *value; }
  const T* operator->() const { return value.get(); }
};

// An optional list of records, each read as T; absent or null is the empty list.
template <class T>
struct Records {
  std::shared_ptr<const std::vector<T>> value;
  const std::vector<T>& items() const {
    static const std::vector<T> kNone;
    return value ? *value : kNone;
  }
};

// How a typed argument is read: the reason text of a refusal, without the argument's frame.
template <class T>
struct ArgCodec {
  static std::expected<T, std::string> read(const json::Value& v) {
    auto r = json::read_value<T>(v);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
  }
};

// What the command table and the page contract know of an argument.
enum class ArgKind { State, Text, U8, U16, U32, U64, I64, Bool, Json, U16List, Record, RecordList };

struct ArgSpec {
  ArgKind kind;
  std::string_view key;     // empty for State
  bool optional = false;    // absent (or null) reads as none
  std::string_view record;  // Record, RecordList: the record's name; Json: empty
  bool read = true;         // false: sent by the pages, never read (see `unread`)
};

namespace detail {

template <class M>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <class T>
struct IsTyped : std::false_type {};
template <class T>
struct IsTyped<Typed<T>> : std::true_type {
  using Inner = T;
};
template <class T>
struct IsRecords : std::false_type {};
template <class T>
struct IsRecords<Records<T>> : std::true_type {
  using Inner = T;
};

template <class M>
constexpr ArgKind kind_of() {
  if constexpr (IsOptional<M>::value && !std::is_same_v<M, std::optional<json::Value>>) {
    return kind_of<typename IsOptional<M>::Inner>();
  } else if constexpr (std::is_same_v<M, std::string>) {
    return ArgKind::Text;
  } else if constexpr (std::is_same_v<M, bool>) {
    return ArgKind::Bool;
  } else if constexpr (std::is_same_v<M, std::uint8_t>) {
    return ArgKind::U8;
  } else if constexpr (std::is_same_v<M, std::uint16_t>) {
    return ArgKind::U16;
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return ArgKind::U32;
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return ArgKind::U64;
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return ArgKind::I64;
  } else if constexpr (std::is_same_v<M, std::vector<std::uint16_t>>) {
    return ArgKind::U16List;
  } else if constexpr (std::is_same_v<M, json::Value> ||
                       std::is_same_v<M, std::optional<json::Value>> || IsTyped<M>::value) {
    return ArgKind::Json;
  } else {
    static_assert(IsRecords<M>::value, "a member type the argument reader does not know");
    return ArgKind::RecordList;
  }
}

}  // namespace detail

// One argument: its key, the member it is read into, and for a record its name and, when an
// array may stand for it, the names of the array's elements in order.
template <auto Member>
struct Field {
  using Record = typename detail::MemberOf<decltype(Member)>::Class;
  using Type = typename detail::MemberOf<decltype(Member)>::Type;
  static constexpr auto member = Member;
  std::string_view key;
  std::string_view record = {};
  std::span<const std::string_view> elements = {};
  bool shape = false;

  // The value must be an object, or an array (mapped to the named members when `elements` are
  // given): anything else is "invalid type: ..., expected struct {name}".
  constexpr Field shaped(std::string_view name,
                         std::span<const std::string_view> names = {}) const {
    return {key, name, names, true};
  }
  // The record's name for the page contract, without a shape check.
  constexpr Field named(std::string_view name) const { return {key, name, elements, shape}; }

  constexpr ArgSpec spec() const {
    constexpr ArgKind kind = detail::kind_of<Type>();
    const bool optional = detail::IsOptional<Type>::value || kind == ArgKind::RecordList;
    ArgKind shown = kind;
    if (kind == ArgKind::Json && !record.empty()) shown = ArgKind::Record;
    return {shown, key, optional, record, true};
  }
};

template <auto Member>
constexpr Field<Member> arg(std::string_view key) {
  return {key};
}

// A part of the program's shared state (`Part`, a member of SidecarState), read into `Member`,
// a pointer to it; "invalid args `state` ...: state SidecarState is not registered" when the
// program has no shared state.
template <auto Member, auto Part>
struct StateField {
  constexpr ArgSpec spec() const { return {ArgKind::State, {}, false, {}, true}; }
};
template <auto Member, auto Part>
constexpr StateField<Member, Part> state() {
  return {};
}

// A key the pages send that the command never reads (so no value of it is refused): listed for
// the page contract only, with the kind the pages give it.
struct UnreadField {
  std::string_view key;
  ArgKind kind;
  bool optional;
  constexpr ArgSpec spec() const { return {kind, key, optional, {}, false}; }
};
constexpr UnreadField unread(std::string_view key, ArgKind kind, bool optional) {
  return {key, kind, optional};
}

// A command without arguments.
struct NoArgs {
  static constexpr auto fields() { return std::tuple<>{}; }
};

// A command's record carries its name (`static constexpr std::string_view kName`), so the table
// and the registration both name the command through its record. A command that reads another's
// arguments, or none, gets a record of its own: `Named<"its_name", TheOtherRecord>`.
template <std::size_t N>
struct CommandName {
  char text[N]{};
  constexpr CommandName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};
template <CommandName Name, class Args = NoArgs>
struct Named : Args {
  static constexpr std::string_view kName{Name.text, sizeof(Name.text) - 1};
};

template <class Args>
std::vector<ArgSpec> arg_specs() {
  std::vector<ArgSpec> out;
  std::apply([&](const auto&... f) { (out.push_back(f.spec()), ...); }, Args::fields());
  return out;
}

// "invalid args `state` for command `{name}`: state SidecarState is not registered"
std::string state_missing_text(std::string_view command);

namespace detail {

template <class T>
std::expected<void, std::string> assign(std::expected<T, std::string> r, T& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// The reader of each member type read as it is; none for the rest.
template <class M>
inline constexpr std::nullptr_t kReader = nullptr;
template <>
inline constexpr auto kReader<std::string> = &ArgReader::text;
template <>
inline constexpr auto kReader<std::optional<std::string>> = &ArgReader::opt_text;
template <>
inline constexpr auto kReader<bool> = &ArgReader::boolean;
template <>
inline constexpr auto kReader<std::optional<bool>> = &ArgReader::opt_boolean;
template <>
inline constexpr auto kReader<std::uint8_t> = &ArgReader::u8;
template <>
inline constexpr auto kReader<std::optional<std::uint8_t>> = &ArgReader::opt_u8;
template <>
inline constexpr auto kReader<std::uint16_t> = &ArgReader::u16;
template <>
inline constexpr auto kReader<std::optional<std::uint16_t>> = &ArgReader::opt_u16;
template <>
inline constexpr auto kReader<std::uint32_t> = &ArgReader::u32;
template <>
inline constexpr auto kReader<std::optional<std::uint32_t>> = &ArgReader::opt_u32;
template <>
inline constexpr auto kReader<std::uint64_t> = &ArgReader::u64;
template <>
inline constexpr auto kReader<std::optional<std::uint64_t>> = &ArgReader::opt_u64;
template <>
inline constexpr auto kReader<std::int64_t> = &ArgReader::i64;
template <>
inline constexpr auto kReader<std::optional<std::int64_t>> = &ArgReader::opt_i64;
template <>
inline constexpr auto kReader<std::optional<std::vector<std::uint16_t>>> = &ArgReader::opt_u16_list;
template <>
inline constexpr auto kReader<std::optional<json::Value>> = &ArgReader::opt_any;

template <class Args, auto Member>
std::expected<void, std::string> read_field(const ArgReader& r, const CommandMessage& m,
                                            const Field<Member>& f, Args& out) {
  using M = typename Field<Member>::Type;
  auto& slot = out.*Member;
  const std::string_view k = f.key;
  if constexpr (!std::is_null_pointer_v<std::decay_t<decltype(kReader<M>)>>) {
    return assign((r.*kReader<M>)(k), slot);
  } else if constexpr (std::is_same_v<M, json::Value>) {
    return assign(f.shape ? r.record(k, f.record, f.elements) : r.value(k), slot);
  } else if constexpr (std::is_same_v<M, std::optional<json::Value>>) {
    return assign(r.opt_any(k), slot);
  } else if constexpr (IsTyped<M>::value) {
    using T = typename IsTyped<M>::Inner;
    auto v = f.shape ? r.record(k, f.record, f.elements) : r.value(k);
    if (!v) return std::unexpected(std::move(v.error()));
    auto typed = ArgCodec<T>::read(*v);
    if (!typed) return std::unexpected(invalid_args_text(k, m.name, typed.error()));
    slot.value = std::make_shared<const T>(std::move(*typed));
    return {};
  } else {
    using T = typename IsRecords<M>::Inner;
    auto list = r.opt_record_list(k, f.record, f.elements);
    if (!list) return std::unexpected(std::move(list.error()));
    auto items = std::make_shared<std::vector<T>>();
    if (!list->is_null()) {
      for (const auto& item : list->as_array()) {
        auto typed = ArgCodec<T>::read(item);
        if (!typed) return std::unexpected(invalid_args_text(k, m.name, typed.error()));
        items->push_back(std::move(*typed));
      }
    }
    slot.value = std::move(items);
    return {};
  }
}

template <class F>
struct IsStateField : std::false_type {};
template <auto Member, auto Part>
struct IsStateField<StateField<Member, Part>> : std::true_type {};

template <class Args, auto Member, auto Part>
std::expected<void, std::string> read_state(const CommandMessage& m,
                                            const StateField<Member, Part>&, Args& out,
                                            SidecarState* sidecar) {
  if (sidecar == nullptr) return std::unexpected(state_missing_text(m.name));
  out.*Member = &(sidecar->*Part).get();
  return {};
}

}  // namespace detail

// The record of a message's arguments, or the argument error text of the first refused one.
template <class Args>
std::expected<Args, std::string> read_args(const CommandMessage& m, SidecarState* sidecar) {
  Args out{};
  std::expected<void, std::string> status;
  const ArgReader reader(m);
  auto one = [&](const auto& f) {
    using F = std::decay_t<decltype(f)>;
    if constexpr (std::is_same_v<F, UnreadField>) {
      return true;
    } else if constexpr (detail::IsStateField<F>::value) {
      status = detail::read_state(m, f, out, sidecar);
      return status.has_value();
    } else {
      status = detail::read_field(reader, m, f, out);
      return status.has_value();
    }
  };
  std::apply([&](const auto&... f) { (void)(one(f) && ...); }, Args::fields());
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

}  // namespace tzor::studio
