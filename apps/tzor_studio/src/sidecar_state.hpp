#pragma once
// The desktop's own shared state, created at start-up and handed to the commands that need it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <tzor/json/value.hpp>

#include "devices/serial_documents.hpp"
#include "hybrid/worker_documents.hpp"
#include "platform/serial_port.hpp"

namespace tzor::studio {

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

struct SidecarState {
  std::shared_ptr<std::mutex> serial_monitor_lock = std::make_shared<std::mutex>();
  std::shared_ptr<SerialMonitorState> serial_monitor = std::make_shared<SerialMonitorState>();
  std::mutex worker_progress_lock;
  std::map<std::string, hybrid::WorkerProgressSnapshot, std::less<>> worker_progress;  // by run id
};

}  // namespace tzor::studio
