/*
 * Reads a session sidecar, a JSON object, into a typed struct and keeps the keys it does not know.
 * `read_sidecar` loads the file and passes the bytes to `parse_sidecar_bytes`, which renames one
 * key, checks each known field and stops at the first error. An absent key and a null both leave a
 * field empty, while a wrong type or range fails the whole parse. Errors reach the caller as
 * `SidecarRead` for file trouble and `SidecarDecode` for content.
 */
#include "tzor/format_kvd/sidecar.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "tzor/format_kvd/json_text.hpp"
#include "tzor/json/write.hpp"

namespace tzor::format_kvd {

namespace {

// Names a value for an error message: scalars are shown with their content, arrays and objects by
// kind only.
std::string describe(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return fmt::format("boolean `{}`", v.as_bool());
    case json::Kind::Unsigned:
      return fmt::format("integer `{}`", v.as_unsigned());
    case json::Kind::Negative:
      return fmt::format("integer `{}`", v.as_negative());
    case json::Kind::Float: {
      std::string f;
      json::append_f64_positional(f, v.as_float());
      return "floating point `" + f + "`";
    }
    case json::Kind::String:
      return fmt::format("string \"{}\"", v.as_string());
    case json::Kind::Array:
      return "sequence";
    case json::Kind::Object:
      return "map";
  }
  return "value";
}

// For a u32 field, 5000000000 gives "invalid value: integer `5000000000`, expected u32", while the
// string "3" gives "invalid type: string "3", expected u32".
std::string type_error(const json::Value& v, std::string_view expected) {
  // An integer outside the range is a wrong value; anything else a wrong type.
  const bool is_value = v.is_integer();
  return fmt::format("invalid {}: {}, expected {}", is_value ? "value" : "type", describe(v),
                     expected);
}

// Has three outcomes: an empty optional for absent or null, the number, or an error. `max` lets
// one function serve narrower types, and `what` names that type in the message.
std::expected<std::optional<std::uint64_t>, std::string> read_u64(const json::Value* v,
                                                                  std::uint64_t max,
                                                                  std::string_view what) {
  if (!v || v->is_null()) return std::nullopt;
  if (v->kind() == json::Kind::Unsigned && v->as_unsigned() <= max) return v->as_unsigned();
  return std::unexpected(type_error(*v, what));
}

// Non-negative integers arrive as `Unsigned`, so both kinds are accepted; 9223372036854775808 is
// one above the i64 maximum and is refused instead of wrapping.
std::expected<std::optional<std::int64_t>, std::string> read_i64(const json::Value* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (v->kind() == json::Kind::Negative) return v->as_negative();
  if (v->kind() == json::Kind::Unsigned &&
      v->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_unsigned());
  return std::unexpected(type_error(*v, "i64"));
}

// Accepts the four counters as an object or as an array in the order of `kNames`. Other keys of
// the object form are ignored, not kept as they are at the top level.
std::expected<SidecarStats, std::string> read_stats(const json::Value& v) {
  SidecarStats st;
  // `slots` and `kNames` run in parallel, so their order must match.
  std::optional<std::uint64_t>* slots[] = {&st.queued, &st.written, &st.dropped, &st.write_errors};
  static constexpr std::string_view kNames[] = {"queued", "written", "dropped", "write_errors"};
  const auto max = std::numeric_limits<std::uint64_t>::max();
  if (v.is_array()) {
    const auto& a = v.as_array();
    // The array must have exactly four entries, though each may be null; this also keeps `a[k]`
    // below in range.
    if (a.size() < 4)
      return std::unexpected(
          fmt::format("invalid length {}, expected struct SidecarStats with 4 elements", a.size()));
    if (a.size() > 4)
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", a.size()));
    for (int k = 0; k < 4; ++k) {
      auto r = read_u64(&a[k], max, "u64");
      if (!r) return std::unexpected(r.error());
      *slots[k] = *r;
    }
    return st;
  }
  if (!v.is_object()) return std::unexpected(type_error(v, "struct SidecarStats"));
  for (int k = 0; k < 4; ++k) {
    auto r = read_u64(v.find(kNames[k]), max, "u64");
    if (!r) return std::unexpected(r.error());
    *slots[k] = *r;
  }
  return st;
}

}  // namespace

std::expected<SessionSidecar, std::string> parse_sidecar_bytes(
    std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(parsed.error());
  json::Value doc = std::move(*parsed);
  if (!doc.is_object()) return std::unexpected(type_error(doc, "struct SessionSidecar"));
  json::Object obj = std::move(doc.as_object());
  // "final" is stored under "final_flag" and replaces a value already there: with "final" true and
  // "final_flag" false, the result is true. The value is moved out before `erase` destroys its
  // node.
  if (auto it = obj.find("final"); it != obj.end()) {
    json::Value f = std::move(it->second);
    obj.erase(it);
    obj.insert_or_assign("final_flag", std::move(f));
  }

  SessionSidecar sc;
  // Returns a pointer into `obj` without removing the entry, so `obj` must not change until the
  // known fields are read.
  auto take = [&](std::string_view key) -> const json::Value* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
  };
  const auto u32max = std::numeric_limits<std::uint32_t>::max();

  if (const json::Value* v = take("format"); v && !v->is_null()) {
    if (!v->is_string()) return std::unexpected(type_error(*v, "a string"));
    sc.format = v->as_string();
  }
  struct U32Field {
    std::string_view key;
    std::optional<std::uint32_t>* slot;
  } u32s[] = {{"sidecar_schema_version", &sc.sidecar_schema_version},
              {"format_version", &sc.format_version},
              {"version", &sc.version}};
  for (auto& f : u32s) {
    auto r = read_u64(take(f.key), u32max, "u32");
    if (!r) return std::unexpected(r.error());
    // The cast loses nothing, because `read_u64` has already refused values above `u32max`.
    if (*r) *f.slot = static_cast<std::uint32_t>(**r);
  }
  struct BoolField {
    std::string_view key;
    std::optional<bool>* slot;
  } bools[] = {{"final_flag", &sc.final_flag}, {"wall_clock_valid", &sc.wall_clock_valid}};
  for (auto& f : bools) {
    const json::Value* v = take(f.key);
    if (!v || v->is_null()) continue;
    if (!v->is_bool()) return std::unexpected(type_error(*v, "a boolean"));
    *f.slot = v->as_bool();
  }
  if (const json::Value* v = take("nominal_sps"); v && !v->is_null()) {
    if (!v->is_number()) return std::unexpected(type_error(*v, "f64"));
    // Integers are accepted too, so 250 and 250.0 give the same rate.
    sc.nominal_sps = v->is_integer() ? (v->kind() == json::Kind::Unsigned
                                            ? static_cast<double>(v->as_unsigned())
                                            : static_cast<double>(v->as_negative()))
                                     : v->as_float();
  }
  struct I64Field {
    std::string_view key;
    std::optional<std::int64_t>* slot;
  } i64s[] = {{"start_timestamp_us", &sc.start_timestamp_us},
              {"end_timestamp_us", &sc.end_timestamp_us}};
  for (auto& f : i64s) {
    auto r = read_i64(take(f.key));
    if (!r) return std::unexpected(r.error());
    *f.slot = *r;
  }
  if (const json::Value* v = take("stats"); v && !v->is_null()) {
    auto r = read_stats(*v);
    if (!r) return std::unexpected(r.error());
    sc.stats = *r;
  }
  // Each key read above must be listed here, or it would also land in `extra`. "final" needs no
  // entry, as it has been renamed by now.
  static constexpr std::string_view kKnown[] = {
      "format",      "sidecar_schema_version", "format_version",   "version",          "final_flag",
      "nominal_sps", "start_timestamp_us",     "end_timestamp_us", "wall_clock_valid", "stats"};
  // The values are moved out of `obj`, so this has to come last.
  for (auto& [k, v] : obj) {
    bool known = false;
    for (auto kn : kKnown) known = known || k == kn;
    if (!known) sc.extra.insert_or_assign(k, std::move(v));
  }
  return sc;
}

std::expected<SessionSidecar, KvdFormatError> read_sidecar(const std::filesystem::path& path) {
  auto fail = [](int err) {
    return std::unexpected(KvdFormatError{KvdErrc::SidecarRead, 0, std::strerror(err)});
  };
  // Non-blocking, so that a FIFO cannot hold the open; then only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct ::stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(KvdFormatError{KvdErrc::SidecarRead, 0, "not a regular file"});
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first, since `close` may overwrite `errno`.
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto sc = parse_sidecar_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!sc) return std::unexpected(KvdFormatError{KvdErrc::SidecarDecode, 0, sc.error()});
  return std::move(*sc);
}

}  // namespace tzor::format_kvd
