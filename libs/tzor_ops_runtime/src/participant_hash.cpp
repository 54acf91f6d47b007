/*
 * Replaces participant ids with SHA-256 hashes, in log text and JSON, while an environment switch
 * is on. Each hash also covers a pepper, a short printable secret taken from the environment, from
 * a file in the application data directory, or drawn at random. The process settles on one pepper
 * at first use and keeps it under a mutex, so equal ids give equal hashes. The switch is read
 * again on each call.
 */
#include "tzor/ops_runtime/participant_hash.hpp"
#include "tzor/base/text.hpp"

#include "tzor/base/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "tzor/base/hash.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime {

namespace {

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// Space, control characters and non-ASCII bytes are refused; where char is signed those bytes are
// negative and fail the lower bound.
bool is_pepper(std::string_view p) {
  if (p.size() != kPepperLength) return false;
  for (char c : p)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// 17 characters from '!'..'~'; rejection sampling keeps every character equally likely.
std::string random_pepper() {
  constexpr unsigned kRange = 0x7E - 0x21 + 1;  // 94
  // 256 % 94 is 68, so the limit is 188, twice 94. Bytes from 188 up are drawn again; kept, they
  // would favour the first 68 characters.
  constexpr unsigned kLimit = 256 - 256 % kRange;
  std::string out;
  while (out.size() < kPepperLength) {
    for (std::uint8_t b : base::random_bytes(32)) {
      if (b >= kLimit) continue;
      out.push_back(static_cast<char>(0x21 + b % kRange));
      if (out.size() == kPepperLength) break;
    }
  }
  return out;
}

std::optional<std::string> read_pepper_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  // Larger than a pepper with its newline, so an overlong file fails the length check instead of
  // being cut to fit.
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!is_pepper(text)) return std::nullopt;
  return std::string(text);
}

// Creates the file exclusively with mode 0600; false when it exists or cannot be written.
bool write_pepper_file(const std::filesystem::path& file, const std::string& pepper) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, pepper.data(), pepper.size()) == static_cast<ssize_t>(pepper.size());
  ::fchmod(fd, 0600);
  ::close(fd);
  // A partly written file would otherwise block the next exclusive create.
  if (!ok) ::unlink(file.c_str());
  return ok;
}

std::mutex g_pepper_mutex;
std::optional<std::string> g_pepper;

}  // namespace

// Only "1" and "true" in any letter case turn it on; "yes" or "true " with a space leave it off.
bool hash_switch_on() {
  const auto v = env(kHashSwitchVariable);
  if (!v || !base::is_valid_utf8(*v)) return false;
  if (*v == "1") return true;
  if (v->size() != 4) return false;
  return base::iequals_ascii(*v, "true");
}

// The order, pepper then id with no separator, is part of the result: changing it changes every
// hash.
std::string hash_participant_id(std::string_view text, std::string_view pepper) {
  std::string message;
  message.reserve(pepper.size() + text.size());
  message.append(pepper);
  message.append(text);
  return base::sha256_hex(message);
}

// With the switch off the pepper is not touched, so no file is created.
std::optional<std::string> participant_id_for_log(std::string_view text) {
  if (!hash_switch_on()) return std::nullopt;
  return hash_participant_id(text, process_pepper());
}

namespace {
// A participant_id that is not a string stays as it is and is not searched further.
void redact(json::Value& v, const std::string& pepper) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) redact(e, pepper);
  } else if (v.is_object()) {
    for (auto& [key, member] : v.as_object()) {
      if (key == "participant_id") {
        if (member.is_string())
          member = json::Value(hash_participant_id(member.as_string(), pepper));
      } else {
        redact(member, pepper);
      }
    }
  }
}
}  // namespace

// Works in place; a second call on the same value would hash the hashes.
void redact_participant_ids_in_json(json::Value& value) {
  if (!hash_switch_on()) return;
  redact(value, process_pepper());
}

std::optional<std::filesystem::path> default_app_data_dir() {
  return base::application_data_dir(kAppIdentifier);
}

// The environment wins over the file, and a valid value there is not written to disk.
std::string load_or_create_pepper(const std::filesystem::path& dir) {
  if (auto v = env(kPepperVariable); v && is_pepper(*v)) return *v;
  const auto file = dir / std::string(kPepperFileName);
  if (auto stored = read_pepper_file(file)) return *stored;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A file that holds no pepper (damaged, truncated) is replaced; the link itself, not a target,
  // is what unlink removes.
  if (std::filesystem::is_symlink(file, ec) || std::filesystem::exists(file, ec))
    ::unlink(file.c_str());
  std::string fresh = random_pepper();
  if (write_pepper_file(file, fresh)) return fresh;
  // Another process may have created it between the read and the write.
  if (auto stored = read_pepper_file(file)) return *stored;
  // Nothing could be stored, so this pepper lasts only as long as the caller keeps it.
  return fresh;
}

// The lock is held during the file work too, so threads that arrive together get the same pepper.
std::string process_pepper() {
  std::lock_guard lk(g_pepper_mutex);
  if (!g_pepper) {
    if (auto dir = default_app_data_dir())
      g_pepper = load_or_create_pepper(*dir);
    else if (auto v = env(kPepperVariable); v && is_pepper(*v))
      g_pepper = *v;
    else
      g_pepper = random_pepper();
  }
  return *g_pepper;
}

// The text is not checked against is_pepper. Set before first use, it keeps the environment and
// file from being read.
void set_process_pepper(std::string pepper) {
  std::lock_guard lk(g_pepper_mutex);
  g_pepper = std::move(pepper);
}

}  // namespace tzor::ops_runtime
