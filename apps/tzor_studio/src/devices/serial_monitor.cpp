#include "devices/serial_monitor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include <tzor/base/unicode.hpp>
#include <tzor/json/write.hpp>

#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;

std::uint64_t unix_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string os_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// An appending handle; several may be open on serial.log at once.
class AppendFile {
 public:
  AppendFile() = default;
  explicit AppendFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {}
  ~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  // One write per call, so lines from two handles never interleave inside a line.
  void write(std::string_view text) const {
    if (fd_ >= 0) (void)!::write(fd_, text.data(), text.size());
  }

 private:
  int fd_ = -1;
};

void log_line_into(std::string& buf, std::uint64_t ts, std::string_view text) {
  buf.clear();
  buf += '[';
  buf += std::to_string(ts);
  buf += "] ";
  buf += text;
  buf += '\n';
}

void append_serial_log_line(const std::optional<std::string>& path, std::string_view text) {
  if (!path) return;
  AppendFile f(*path);
  std::string buf;
  log_line_into(buf, unix_ms(), text);
  f.write(buf);
}

struct StoreRoot {
  fs::path dir;
  std::string log_path;
};

std::expected<StoreRoot, std::string> store_root(const SerialMonitorDeps& deps) {
  if (!deps.app_data_dir) return std::unexpected("app data dir error: no application handle");
  auto base = deps.app_data_dir();
  if (!base) return std::unexpected("app data dir error: " + base.error());
  const fs::path dir = *base / "engine_store";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected("failed creating store root " + dir.string() + ": " +
                           os_text(ec.value()));
  return StoreRoot{dir, (dir / "serial.log").string()};
}

// Stores a line; once the buffer is full the oldest line's text storage is reused, so a
// steady stream allocates nothing per line.
void store_line(SerialMonitorState& s, std::string_view text, std::uint64_t ts) {
  if (s.lines.size() < kSerialLineLimit) {
    push_serial_line(s, std::string(text), ts);
    return;
  }
  std::string storage = std::move(s.lines.front().text);
  s.lines.pop_front();
  storage.assign(text);
  push_serial_line(s, std::move(storage), ts);
}

// Decodes, cleans and stores a completed line; the log line goes out after the lock is given
// back, through the reader's own handle.
void complete_line(std::string& pending, const SerialMonitorShared& m, const AppendFile& log,
                   std::string& log_buf) {
  if (pending.empty()) return;
  std::string decoded;
  std::string_view text;
  if (pending.find('\0') == std::string::npos && base::is_valid_utf8(pending)) {
    text = base::trim(pending);  // the common line: nothing decoded again
  } else {
    decoded = base::lossy_utf8(pending);
    std::erase(decoded, '\0');
    text = base::trim(decoded);
  }
  if (text.empty()) {
    pending.clear();
    return;
  }
  const std::uint64_t ts = unix_ms();
  log_line_into(log_buf, ts, text);
  {
    std::lock_guard lk(*m.lock);
    store_line(*m.state, text, ts);
  }
  pending.clear();
  log.write(log_buf);
}

void serial_reader_thread(std::unique_ptr<serial::PortHandle> port,
                          std::optional<std::string> log_path, std::string port_name,
                          std::uint32_t baud, std::shared_ptr<std::atomic<bool>> stop,
                          SerialMonitorShared m) {
  // Without a log the thread still reads: the buffer is what the operator sees.
  const AppendFile out = log_path ? AppendFile(*log_path) : AppendFile();
  if (out.ok())
    out.write("\n=== serial monitor start " + std::to_string(unix_ms()) + " @ " + port_name +
              " baud " + std::to_string(baud) + " ===\n");
  std::string pending;
  pending.reserve(kSerialPendingLimit);
  std::string log_buf;
  std::array<std::byte, 512> buf{};
  while (!stop->load()) {
    auto n = port->read(buf);
    if (!n) {
      complete_line(pending, m, out, log_buf);
      {
        std::lock_guard lk(*m.lock);
        m.state->connected = false;
        m.state->status = "Serial monitor error";
        m.state->last_error = n.error().message;
      }
      out.write("[" + std::to_string(unix_ms()) + "] serial monitor error on " + port_name + ": " +
                n.error().message + "\n");
      return;
    }
    for (std::size_t i = 0; i < *n; ++i) {
      const char c = static_cast<char>(buf[i]);
      if (c == '\n') {
        complete_line(pending, m, out, log_buf);
      } else if (c != '\r') {
        pending += c;
        if (pending.size() >= kSerialPendingLimit) complete_line(pending, m, out, log_buf);
      }
    }
  }
  complete_line(pending, m, out, log_buf);
  out.write("=== serial monitor stop " + std::to_string(unix_ms()) + " @ " + port_name + " ===\n");
}

std::uint64_t saturating_inc(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

std::string trimmed(std::string_view s) {
  return std::string(base::trim(s));
}

constexpr std::string_view kNotListed = "not a port the serial port listing gives";

// The name exactly as the listing gives it, or why it is not opened.
std::expected<void, std::string> listed_port(serial::PortLayer& ports, const std::string& name) {
  auto infos = ports.list();
  if (!infos) return std::unexpected("failed listing serial ports: " + infos.error());
  for (const auto& info : *infos)
    if (info.name == name) return {};
  return std::unexpected(std::string(kNotListed));
}

}  // namespace

SerialMonitorShared serial_shared(const SidecarState& sidecar) {
  return sidecar.serial_monitor.get();
}

void push_serial_line(SerialMonitorState& s, std::string text, std::uint64_t now_ms) {
  s.lines.push_back(SerialLine{std::move(text), s.next_seq, now_ms});
  s.next_seq = saturating_inc(s.next_seq);
  if (s.lines.size() > kSerialLineLimit)
    s.lines.erase(s.lines.begin(),
                  s.lines.begin() + static_cast<std::ptrdiff_t>(s.lines.size() - kSerialLineLimit));
}

SerialMonitorSnapshot build_serial_snapshot(const SerialMonitorState& s, std::uint64_t max_lines) {
  SerialMonitorSnapshot out;
  out.selected_port = s.port_name;
  out.baud_rate = s.baud_rate;
  out.connected = s.connected;
  out.status = s.status;
  out.last_error = s.last_error;
  out.log_path = s.log_path;
  out.line_count = s.lines.size();
  const std::size_t n = max_lines == 0 || max_lines >= s.lines.size() ? s.lines.size() : max_lines;
  out.lines.assign(s.lines.end() - static_cast<std::ptrdiff_t>(n), s.lines.end());
  return out;
}

std::expected<SerialMonitorSnapshot, std::string> open_serial_monitor(
    const SerialMonitorShared& m, const SerialMonitorDeps& deps, std::string_view port_name,
    std::optional<std::uint64_t> baud_rate) {
  const std::string port = trimmed(port_name);
  if (port.empty()) return std::unexpected("select a COM port first");
  const auto baud = static_cast<std::uint32_t>(
      baud_rate ? std::clamp<std::uint64_t>(*baud_rate, 1200, 3000000) : 115200);
  std::optional<SerialReaderHandle> previous;
  {
    std::lock_guard lk(*m.lock);
    previous = std::exchange(m.state->reader, std::nullopt);
    m.state->port_name = port;
    m.state->baud_rate = baud;
    m.state->connected = false;
    m.state->status = "Opening " + port + "...";
    m.state->last_error.reset();
    m.state->writer.reset();
  }
  // Outside the lock: the reader takes it to store its last line.
  if (previous) stop_reader_thread(*previous);
  {
    std::lock_guard lk(*m.lock);
    m.state->lines.clear();
    m.state->next_seq = 1;
  }
  auto root = store_root(deps);
  if (!root) return std::unexpected(root.error());
  const auto failed = [&](const std::string& error, std::string answer) {
    std::lock_guard lk(*m.lock);
    m.state->connected = false;
    m.state->status = "Open failed";
    m.state->last_error = error;
    m.state->log_path = root->log_path;
    return std::unexpected(std::move(answer));
  };
  // Only a name the listing gives: the name comes from the page, and a path, a link or another
  // device node is not a port the operator chose from the list.
  if (auto listed = listed_port(*deps.ports, port); !listed)
    return failed(listed.error(), "failed opening " + port + ": " + listed.error());
  auto handle = deps.ports->open(port, baud);
  if (!handle) return failed(handle.error(), "failed opening " + port + ": " + handle.error());
  auto second = (*handle)->try_clone();
  if (!second)
    return failed(second.error(),
                  "failed preparing serial writer for " + port + ": " + second.error());
  auto writer = std::make_shared<SerialWriter>();
  writer->port = std::move(*second);
  SerialReaderHandle reader;
  // The state lock is held from the thread's start until the state says connected, so a
  // reader that fails at once is never overwritten by "Connected".
  std::lock_guard lk(*m.lock);
  reader.thread =
      std::thread(serial_reader_thread, std::move(*handle),
                  std::optional<std::string>(root->log_path), port, baud, reader.stop, m);
  m.state->port_name = port;
  m.state->baud_rate = baud;
  m.state->connected = true;
  m.state->status = "Connected to " + port;
  m.state->last_error.reset();
  m.state->log_path = root->log_path;
  m.state->writer = std::move(writer);
  m.state->reader = std::move(reader);
  return build_serial_snapshot(*m.state, 0);
}

SerialMonitorSnapshot close_serial_monitor(const SerialMonitorShared& m) {
  std::optional<SerialReaderHandle> reader;
  {
    std::lock_guard lk(*m.lock);
    reader = std::exchange(m.state->reader, std::nullopt);
    m.state->connected = false;
    m.state->status = "Disconnected";
    m.state->last_error.reset();
    m.state->writer.reset();
  }
  if (reader) stop_reader_thread(*reader);
  std::lock_guard lk(*m.lock);
  m.state->lines.clear();
  m.state->next_seq = 1;
  return build_serial_snapshot(*m.state, 0);
}

std::expected<SerialMonitorSnapshot, std::string> send_serial_line(const SerialMonitorShared& m,
                                                                   const SerialMonitorDeps& deps,
                                                                   std::string_view line) {
  const std::string text = trimmed(line);
  if (text.empty()) return std::unexpected("enter a serial command first");
  std::shared_ptr<SerialWriter> writer;
  {
    std::lock_guard lk(*m.lock);
    if (!m.state->connected) return std::unexpected("serial monitor is not connected");
    if (!m.state->writer) return std::unexpected("serial monitor writer not available");
    writer = m.state->writer;
  }
  const std::string redacted = deps.redact ? deps.redact(text) : redact_gateway_command_line(text);
  const std::string bytes = text + "\n";
  const auto span = std::as_bytes(std::span(bytes.data(), bytes.size()));

  std::unique_lock wlk(writer->lock);
  serial::PortError error;
  bool sent = false;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    auto r = writer->port->write_all(span);
    if (r) r = writer->port->flush();
    if (r) {
      sent = true;
      break;
    }
    error = r.error();
    const bool retry = error.kind == serial::PortErrorKind::WouldBlock ||
                       error.kind == serial::PortErrorKind::TimedOut ||
                       error.kind == serial::PortErrorKind::Interrupted;
    if (!retry || attempt == 5) break;
    (void)writer->port->discard_output();
    std::this_thread::sleep_for(deps.retry_pause);
  }
  if (sent) {
    wlk.unlock();
    std::lock_guard lk(*m.lock);
    push_serial_line(*m.state, "> " + redacted, unix_ms());
    append_serial_log_line(m.state->log_path, "> " + redacted);
    return build_serial_snapshot(*m.state, 0);
  }
  {
    std::lock_guard lk(*m.lock);  // writer lock still held: the allowed order
    m.state->status = "Serial monitor write failed";
    m.state->last_error = error.message;
    push_serial_line(*m.state,
                     "! serial write retry limit reached for `" + redacted + "`: " + error.message,
                     unix_ms());
  }
  return std::unexpected("failed writing serial command: " + error.message);
}

ComPortRecord com_port_record(const serial::PortInfo& info) {
  ComPortRecord r;
  r.port_name = info.name;
  const std::string bullet = " \u2022 ";
  switch (info.kind) {
    case serial::PortKind::Usb: {
      r.port_type = "usb";
      const auto keep = [](const std::optional<std::string>& v) -> std::optional<std::string> {
        if (!v || base::trim(*v).empty()) return std::nullopt;
        return v;
      };
      r.manufacturer = keep(info.manufacturer);
      r.product = keep(info.product);
      r.serial_number = keep(info.serial_number);
      r.vid = info.vid;
      r.pid = info.pid;
      std::string parts;
      if (r.manufacturer) parts = *r.manufacturer;
      if (r.product) parts += (parts.empty() ? "" : " ") + *r.product;
      r.display_name = info.name + bullet + (parts.empty() ? "USB serial" : parts);
      break;
    }
    case serial::PortKind::Pci:
      r.port_type = "pci";
      r.display_name = info.name + bullet + "PCI serial";
      break;
    case serial::PortKind::Bluetooth:
      r.port_type = "bluetooth";
      r.display_name = info.name + bullet + "Bluetooth serial";
      break;
    case serial::PortKind::Unknown:
      r.port_type = "unknown";
      r.display_name = info.name;
      break;
  }
  return r;
}

std::expected<std::vector<ComPortRecord>, std::string> list_serial_ports(serial::PortLayer& ports) {
  auto infos = ports.list();
  if (!infos) return std::unexpected("failed listing serial ports: " + infos.error());
  std::vector<ComPortRecord> out;
  out.reserve(infos->size());
  for (const auto& i : *infos) out.push_back(com_port_record(i));
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.port_name < b.port_name; });
  return out;
}

SerialMonitorSnapshot serial_monitor_snapshot(const SerialMonitorShared& m,
                                              std::optional<std::uint64_t> max_lines) {
  std::lock_guard lk(*m.lock);
  return build_serial_snapshot(*m.state, max_lines.value_or(14));
}

SerialLinesSince serial_lines_since(const SerialMonitorShared& m, std::uint64_t after_seq,
                                    std::uint64_t max_lines) {
  std::lock_guard lk(*m.lock);
  const SerialMonitorState& s = *m.state;
  SerialLinesSince out;
  out.selected_port = s.port_name;
  out.baud_rate = s.baud_rate;
  out.connected = s.connected;
  out.status = s.status;
  out.last_error = s.last_error;
  out.log_path = s.log_path;
  out.line_count = s.lines.size();
  if (!s.lines.empty()) {
    out.oldest_seq = s.lines.front().seq;
    out.newest_seq = s.lines.back().seq;
  }
  auto first =
      std::partition_point(s.lines.begin(), s.lines.end(),
                           [after_seq](const SerialLine& l) { return l.seq <= after_seq; });
  const auto available = static_cast<std::uint64_t>(s.lines.end() - first);
  if (max_lines != 0 && available > max_lines)
    first = s.lines.end() - static_cast<std::ptrdiff_t>(max_lines);
  out.lines.assign(first, s.lines.end());
  out.dropped_before_after_seq =
      after_seq != 0 && !out.lines.empty() && out.lines.front().seq > saturating_inc(after_seq);
  return out;
}

std::expected<std::string, std::string> read_serial_log_tail(
    const SerialMonitorShared& m, std::optional<std::uint64_t> max_bytes) {
  std::lock_guard lk(*m.lock);
  if (!m.state->log_path) return std::unexpected("serial monitor log path unavailable");
  const std::uint64_t limit = max_bytes ? std::clamp<std::uint64_t>(*max_bytes, 512, 131072) : 8192;
  // serial.log grows across runs: only its end is read, under the lock as before.
  const int fd = ::open(m.state->log_path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat st {};
  std::string out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t n = std::min(size, limit);
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(size - n + got));
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got != n) out.clear();
  }
  ::close(fd);
  return base::lossy_utf8(out);
}

std::expected<SerialDebugSnapshot, std::string> save_serial_debug_snapshot(
    const SerialMonitorShared& m, const SerialMonitorDeps& deps) {
  std::lock_guard lk(*m.lock);
  auto root = store_root(deps);
  if (!root) return std::unexpected(root.error());
  const SerialMonitorState& s = *m.state;
  std::string body;
  body += "selected_port=" + s.port_name.value_or("<none>") + "\n";
  body += "baud_rate=" + std::to_string(s.baud_rate) + "\n";
  body += std::string("connected=") + (s.connected ? "true" : "false") + "\n";
  body += "status=" + s.status + "\n";
  body += "last_error=" + s.last_error.value_or("<none>") + "\n";
  body += "line_count=" + std::to_string(s.lines.size()) + "\n\n";
  for (const auto& l : s.lines)
    body += std::to_string(l.seq) + "\t" + std::to_string(l.host_arrival_ms) + "\t" + l.text + "\n";
  const fs::path latest = root->dir / "gateway_debug_latest.log";
  const fs::path archived = root->dir / ("gateway_debug_" + std::to_string(unix_ms()) + ".log");
  for (const auto& p : {latest, archived}) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (out) out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) {
      const int err = errno;
      return std::unexpected("failed writing " + p.string() + ": " + os_text(err));
    }
  }
  return SerialDebugSnapshot{latest.string(), archived.string(), s.lines.size()};
}

void register_serial_monitor_commands(Dispatcher& d, SerialMonitorDeps deps) {
  auto shared = std::make_shared<SerialMonitorDeps>(std::move(deps));
  TaskRunner pool = shared->pool ? shared->pool : [](std::function<void()> job) { job(); };
  using Text = std::expected<std::string, std::string>;
  const auto as_text = [](auto r) -> Text {
    if (!r) return std::unexpected(r.error());
    return to_json(*r);
  };
  d.register_sync_pooled<cmd::SerialMonitorOpen>(
      [shared, as_text](const cmd::SerialMonitorOpen& a) -> Text {
        return as_text(open_serial_monitor(*a.monitor, *shared, a.port_name, a.baud_rate));
      },
      pool);
  d.register_sync_pooled<cmd::SerialMonitorClose>(
      [](const cmd::MonitorOnly& a) -> Text { return to_json(close_serial_monitor(*a.monitor)); },
      pool);
  d.register_sync_pooled<cmd::SerialMonitorSendLine>(
      [shared, as_text](const cmd::SerialMonitorSendLine& a) -> Text {
        return as_text(send_serial_line(*a.monitor, *shared, a.line));
      },
      pool);
  d.register_sync_text<cmd::SerialMonitorListPorts>([shared, as_text](const NoArgs&) -> Text {
    return as_text(list_serial_ports(*shared->ports));
  });
  d.register_sync_text<cmd::SerialMonitorGetSnapshot>(
      [](const cmd::SerialMonitorGetSnapshot& a) -> Text {
        return to_json(serial_monitor_snapshot(*a.monitor, a.max_lines));
      });
  d.register_sync_text<cmd::SerialMonitorGetLinesSince>(
      [](const cmd::SerialMonitorGetLinesSince& a) -> Text {
        return to_json(serial_lines_since(*a.monitor, a.after_seq, a.max_lines));
      });
  d.register_sync_text<cmd::SerialMonitorReadLogTail>(
      [](const cmd::SerialMonitorReadLogTail& a) -> Text {
        auto r = read_serial_log_tail(*a.monitor, a.max_bytes);
        if (!r) return std::unexpected(r.error());
        return json::to_string(json::Value(*r));
      });
  d.register_sync_text<cmd::SerialMonitorSaveDebugSnapshot>(
      [shared, as_text](const cmd::MonitorOnly& a) -> Text {
        return as_text(save_serial_debug_snapshot(*a.monitor, *shared));
      });
}

}  // namespace tzor::studio
