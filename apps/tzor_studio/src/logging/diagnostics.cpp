/*
 * Builds two JSON documents about the running process: a start-up banner with host, kernel,
 * arguments and chosen environment values, and a health snapshot with memory, open descriptors and
 * the log store's counters. Small helpers each return one section and turn a failed lookup into
 * text or an error member, so one missing figure does not cost the rest. Command-line arguments
 * pass through sanitise_args before they enter the banner. The banner takes the log folder as an
 * argument and does not consult the current store; the snapshot asks for that store afresh on each
 * call.
 */
#include "logging/diagnostics.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include <tzor/base/clock.hpp>
#include <tzor/base/text.hpp>
#include <tzor/base/unicode.hpp>

#include "logging/central_log_store.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
using json::Value;

// The banner's sanitised_env copies these variables and no others, so a name added here has its
// value written to the log in full.
constexpr std::array<std::string_view, 10> kBannerEnvNames = {
    "LANG",
    "LC_ALL",
    "TZ",
    "LANGUAGE",
    "NATIVE_LOG",
    "NATIVE_BACKTRACE",
    "TZOR_AUTO_STOP_RECORDING_ON_UNASSIGN",
    "TZOR_QUESTIONNAIRE_STATUS_ENABLED",
    "TZOR_HTTP_LISTEN",
    "TZOR_WS_LISTEN"};

// Compared with the whole option name after its leading dashes are dropped and its letters
// lowered. Entries must therefore be lower case, and each spelling needs its own entry, as with
// api-key, apikey and api_key.
constexpr std::array<std::string_view, 13> kSensitiveOptionWords = {
    "token", "password", "passwd",        "secret",      "api-key",     "apikey", "api_key",
    "dsn",   "auth",     "authorization", "private-key", "private_key", "cert"};

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

bool is_sensitive(std::string_view name) {
  for (auto w : kSensitiveOptionWords)
    if (w == name) return true;
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = base::lower_ascii(c);
  return out;
}

std::string_view cut_at_equals(std::string_view s) {
  return s.substr(0, s.find('='));
}

// Tells whether the argument after this one is a secret value. "--token" is stripped to "token"
// and matches; a lone "-" is too short to be an option, and a word without a dash does not count.
bool sets_mark(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view name = arg;
  if (arg[1] == '-') {
    while (name.size() >= 2 && name[0] == '-' && name[1] == '-') name.remove_prefix(2);
  } else {
    while (!name.empty() && name[0] == '-') name.remove_prefix(1);
  }
  return is_sensitive(lower(cut_at_equals(name)));
}

// The variable's value, or the lookup's error text.
std::expected<std::string, std::string> env_text(const char* name) {
  // getenv returns a pointer into the environment, so the value is copied before it is returned.
  const char* v = std::getenv(name);
  if (v == nullptr) return std::unexpected(std::string("environment variable not found"));
  if (!base::is_valid_utf8(v))
    return std::unexpected("environment variable was not valid unicode: " + base::lossy_utf8(v));
  return std::string(v);
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

Value host_doc() {
  Value h = Value::object();
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the CPUs the calling thread may run on, which can be fewer than the machine has. 0
  // means the lookup failed.
  h["available_parallelism"] = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (auto v = env_text("HOSTNAME")) {
    h["hostname"] = *v;
  } else {
    // One byte is held back from gethostname and the buffer starts zeroed, so the name ends in a
    // zero byte even when it is cut short.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && base::is_valid_utf8(buf))
      h["hostname"] = std::string(buf);
    else
      h["hostname"] = "<hostname error: " + v.error() + ">";
  }
  if (auto u = env_text("USER")) {
    h["username"] = *u;
  } else if (auto u2 = env_text("USERNAME")) {
    // USERNAME is tried only when USER is unset or not valid text; if both fail, the error shown
    // is the one for USERNAME.
    h["username"] = *u2;
  } else {
    h["username"] = "<username error: " + u2.error() + ">";
  }
  return h;
}

Value kernel_doc() {
  Value k = Value::object();
  k["arch"] = kArch;
  k["family"] = "unix";
  struct utsname u {};
  if (::uname(&u) == 0)
    k["kernel"] = base::lossy_utf8(u.release);
  else
    k["kernel"] = "<kernel error: " + errno_text(errno) + ">";
  k["os"] = "linux";
  return k;
}

Value process_doc() {
  Value p = Value::object();
  Value args = Value::array();
  for (auto& a : sanitise_args(process_args())) args.push_back(std::move(a));
  p["args"] = std::move(args);
  // Both filesystem calls below set ec anew, so a failed folder lookup does not mark the program
  // path as failed too.
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  p["cwd"] = ec ? "<current_dir error: " + ec.message() + ">" : base::lossy_utf8(cwd.string());
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  p["exe"] = ec ? "<current_exe error: " + ec.message() + ">" : base::lossy_utf8(exe.string());
  // This is the system's id for the thread that builds the banner.
  p["main_tid"] = "ThreadId(" + std::to_string(::syscall(SYS_gettid)) + ")";
  p["pid"] = static_cast<std::int64_t>(::getpid());
  return p;
}

Value runtime_doc() {
  Value r = Value::object();
  auto v = env_text("NATIVEC_VERSION");
  r["nativec_version"] = v ? *v : std::string("unknown");
  r["target_triple"] = kArch;
  r["tolvo_pkg_name"] = "tzor-studio-app";
  r["tolvo_pkg_version"] = "0.1.0";
  return r;
}

Value counters(const CategoryCounters& c) {
  Value o = Value::object();
  for (const auto& [k, v] : c) o[k] = v;
  return o;
}

// VmRSS and VmSize of /proc/self/status, which gives them in kB.
Value memory_doc() {
  std::ifstream in("/proc/self/status");
  if (!in) return Value::object({{"error", "cannot read /proc/self/status"}});
  std::optional<std::uint64_t> rss, vsize;
  for (std::string line; std::getline(in, line);) {
    // Parses "VmRSS:    1234 kB" by skipping the key; strtoull passes over the blanks and stops at
    // the unit, giving 1234 * 1024 = 1263616 bytes.
    auto field = [&](std::string_view key) -> std::optional<std::uint64_t> {
      if (!line.starts_with(key)) return std::nullopt;
      return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    };
    if (auto v = field("VmRSS:")) rss = v;
    if (auto v = field("VmSize:")) vsize = v;
  }
  // Both figures or neither: a reader finds rss_bytes and virtual_bytes together, or a single
  // error member.
  if (!rss || !vsize) return Value::object({{"error", "no VmRSS/VmSize in /proc/self/status"}});
  return Value::object({{"rss_bytes", *rss}, {"virtual_bytes", *vsize}});
}

Value fds_doc() {
  std::error_code ec;
  std::uint64_t n = 0;
  // The count includes the descriptor the iterator itself holds open on this folder. increment(ec)
  // is used because ++ would throw on a read error.
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  if (ec) return Value::object({{"error", ec.message()}});
  return Value::object({{"count", n}});
}

std::int64_t now_or_zero() {
  return std::max<std::int64_t>(0, base::now_ms());
}

}  // namespace

// Handles both option forms. {"--token", "abc", "--port", "80", "--secret=x"} becomes {"--token",
// "<redacted>", "--port", "80", "--secret=<redacted>"}. The name stays readable and the number of
// entries does not change.
std::vector<std::string> sanitise_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool pending = false;
  for (const auto& a : args) {
    // The name before the equals sign is tested with or without dashes, so "password=x" is covered
    // as well. An argument whose name is not sensitive falls through to the pending test: after
    // "--token", the value "abc=" is still replaced.
    if (auto eq = a.find('='); eq != std::string::npos) {
      std::string_view key(a.data(), eq);
      std::string_view name = key;
      while (!name.empty() && name[0] == '-') name.remove_prefix(1);
      if (is_sensitive(lower(name))) {
        out.push_back(std::string(key) + "=<redacted>");
        continue;
      }
    }
    // The argument after a sensitive option is replaced whatever it looks like, even if it starts
    // with a dash.
    if (pending) {
      out.emplace_back("<redacted>");
      pending = false;
      continue;
    }
    out.push_back(a);
    pending = sets_mark(a);
  }
  return out;
}

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string all = s.str();
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    // Each argument ends in a zero byte. An empty argument between two others is kept as an empty
    // string, while the final zero byte adds no extra entry. An unreadable file gives an empty
    // list.
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(base::lossy_utf8(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

json::Value diagnostics_startup_banner(const fs::path& log_root) {
  Value b = Value::object();
  b["build"] = Value::object({{"build_timestamp", "unknown"},
                              {"git_sha", "dev"},
                              {"name", "tzor-studio-app"},
                              {"version", "0.1.0"}});
  b["host"] = host_doc();
  b["kernel"] = kernel_doc();
  b["kind"] = "diagnostics.startup";
  b["log_root"] = base::lossy_utf8(log_root.string());
  b["process"] = process_doc();
  b["runtime"] = runtime_doc();
  Value env = Value::object();
  // A variable that is unset or not valid text is left out, unlike the host fields, which carry
  // the error text.
  for (auto name : kBannerEnvNames)
    if (auto v = env_text(std::string(name).c_str())) env[name] = *v;
  b["sanitised_env"] = std::move(env);
  b["ts_ms"] = now_or_zero();
  return b;
}

json::Value diagnostics_health_snapshot() {
  Value h = Value::object();
  // The handle keeps this store alive until the snapshot is done, even if another one becomes
  // current meanwhile, so all store figures come from the same store. Writers go on counting
  // between the reads, so bytes and lines may be a few appends apart.
  auto store = log_store();
  h["bytes_written"] = store ? counters(category_bytes(*store)) : Value::object();
  h["fds"] = fds_doc();
  h["kind"] = "diagnostics.health";
  std::optional<LastWriteError> err;
  if (store) err = last_write_error(*store);
  h["last_write_error"] = err ? last_write_error_value(*err) : Value();
  h["memory"] = memory_doc();
  // Filled from the per-category counts of lines appended.
  h["queue_depth"] = store ? counters(category_line_counts(*store)) : Value::object();
  h["ts_ms"] = now_or_zero();
  return h;
}

}  // namespace tzor::studio
