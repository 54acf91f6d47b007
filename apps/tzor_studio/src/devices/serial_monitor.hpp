#pragma once
// The serial monitor: one port at a time, its output read by a thread of its own into a
// numbered line buffer and serial.log, operator lines sent through a second handle, the port
// listing and the debug snapshot files. The eight commands answer the records of
// devices/serial_documents.hpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devices/gateway_command_privacy.hpp"
#include "devices/serial_documents.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/serial_port.hpp"

namespace tzor::studio {

inline constexpr std::size_t kSerialLineLimit = 4096;
inline constexpr std::size_t kSerialPendingLimit = 1024;

struct SerialMonitorDeps {
  std::shared_ptr<serial::PortLayer> ports = serial::linux_port_layer();
  // The application data folder; its engine_store folder holds the monitor's files.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  // How a sent line is shown in the buffer and the log; study fields never appear there.
  std::function<std::string(std::string_view)> redact = redact_gateway_command_line;
  std::chrono::milliseconds retry_pause{150};
  // Where open, close and send run: they wait on the reader or the port for seconds.
  TaskRunner pool;
};

// The serial monitor's reader thread and the flag that asks it to end; the thread polls the
// flag between reads.
struct SerialReaderHandle {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
};

// Raises the flag and waits for the thread to end.
inline void stop_reader_thread(SerialReaderHandle& handle) {
  handle.stop->store(true);
  if (handle.thread.joinable()) handle.thread.join();
}

// The second handle of the open port, used by the senders. Lock order: this lock may be held
// while the monitor's state lock is taken, never the reverse.
struct SerialWriter {
  std::mutex lock;
  std::unique_ptr<serial::PortHandle> port;
};

struct SerialMonitorState {
  std::string status = "Disconnected";
  std::deque<SerialLine> lines;  // oldest first, at most 4096
  std::optional<std::string> port_name;
  std::optional<std::string> last_error;
  std::optional<std::string> log_path;  // serial.log, once an open got as far as the port
  std::uint64_t next_seq = 1;
  std::shared_ptr<SerialWriter> writer;
  std::optional<SerialReaderHandle> reader;  // stopped by whoever closes the monitor
  std::uint32_t baud_rate = 115200;
  bool connected = false;
};

// The monitor's state and its lock, shared with the reader thread; the monitor's part of the
// desktop's shared state.
struct SerialMonitorShared {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<SerialMonitorState> state = std::make_shared<SerialMonitorState>();
};
SerialMonitorShared serial_shared(const SidecarState& sidecar);

std::expected<SerialMonitorSnapshot, std::string> open_serial_monitor(
    const SerialMonitorShared& m, const SerialMonitorDeps& deps, std::string_view port_name,
    std::optional<std::uint64_t> baud_rate);
SerialMonitorSnapshot close_serial_monitor(const SerialMonitorShared& m);
std::expected<SerialMonitorSnapshot, std::string> send_serial_line(const SerialMonitorShared& m,
                                                                   const SerialMonitorDeps& deps,
                                                                   std::string_view line);
std::expected<std::vector<ComPortRecord>, std::string> list_serial_ports(serial::PortLayer& ports);
SerialMonitorSnapshot serial_monitor_snapshot(const SerialMonitorShared& m,
                                              std::optional<std::uint64_t> max_lines);
SerialLinesSince serial_lines_since(const SerialMonitorShared& m, std::uint64_t after_seq,
                                    std::uint64_t max_lines);
std::expected<std::string, std::string> read_serial_log_tail(
    const SerialMonitorShared& m, std::optional<std::uint64_t> max_bytes);
std::expected<SerialDebugSnapshot, std::string> save_serial_debug_snapshot(
    const SerialMonitorShared& m, const SerialMonitorDeps& deps);

// The pieces the commands are made of, for their tests and the benchmark.
SerialMonitorSnapshot build_serial_snapshot(const SerialMonitorState& s, std::uint64_t max_lines);
void push_serial_line(SerialMonitorState& s, std::string text, std::uint64_t now_ms);
ComPortRecord com_port_record(const serial::PortInfo& info);

// Open and close and send on the pool, the other five at once.
void register_serial_monitor_commands(Dispatcher& dispatcher, SerialMonitorDeps deps);

}  // namespace tzor::studio
