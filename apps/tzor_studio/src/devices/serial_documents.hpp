#pragma once
// The serial monitor's records as the web UI reads them; each writer keeps the declared member
// order, absent optional values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tzor::studio {

// One stored line of the serial monitor, numbered from 1 after each open or close.
struct SerialLine {
  std::string text;
  std::uint64_t seq = 0;
  std::uint64_t host_arrival_ms = 0;  // Unix ms; 0 before 1970
};

struct SerialMonitorSnapshot {
  std::optional<std::string> selected_port;
  std::uint32_t baud_rate = 0;
  bool connected = false;
  std::string status;
  std::optional<std::string> last_error;
  std::optional<std::string> log_path;
  std::uint64_t line_count = 0;  // the buffer's length, not the number of lines given
  std::vector<SerialLine> lines;
};

struct SerialLinesSince {
  std::optional<std::string> selected_port;
  std::uint32_t baud_rate = 0;
  bool connected = false;
  std::string status;
  std::optional<std::string> last_error;
  std::optional<std::string> log_path;
  std::uint64_t line_count = 0;
  std::optional<std::uint64_t> oldest_seq;
  std::optional<std::uint64_t> newest_seq;
  bool dropped_before_after_seq = false;
  std::vector<SerialLine> lines;
};

struct ComPortRecord {
  std::string port_name;
  std::string display_name;
  std::string port_type;  // "usb", "pci", "bluetooth", "unknown"
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
};

struct SerialDebugSnapshot {
  std::string latest_path;
  std::string archived_path;
  std::uint64_t line_count = 0;
};

// {"seq","hostArrivalMs","text"}
std::string to_json(const SerialLine& line);
// {"selectedPort","baudRate","connected","status","lastError","logPath","lineCount","lines"}
std::string to_json(const SerialMonitorSnapshot& s);
// ... "lineCount","oldestSeq","newestSeq","droppedBeforeAfterSeq","lines"
std::string to_json(const SerialLinesSince& s);
// {"portName","displayName","portType","manufacturer","product","serialNumber","vid","pid"}
std::string to_json(const ComPortRecord& r);
std::string to_json(const std::vector<ComPortRecord>& records);
// {"latestPath","archivedPath","lineCount"}
std::string to_json(const SerialDebugSnapshot& s);

}  // namespace tzor::studio
