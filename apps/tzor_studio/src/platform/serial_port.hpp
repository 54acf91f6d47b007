#pragma once
// The serial-port layer of the serial monitor: open a port by its device path, read, write,
// flush and discard through one handle, make a second handle, and list the ports there are.
// The Linux layer is serial_port_linux.cpp; tests script what a pty cannot in serial_port_fake.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tzor::studio::serial {

// The kinds a sender retries on; every other failure is Other.
enum class PortErrorKind { TimedOut, WouldBlock, Interrupted, Other };

struct PortError {
  PortErrorKind kind = PortErrorKind::Other;
  std::string message;
};

class PortHandle {
 public:
  virtual ~PortHandle() = default;
  // Up to buffer.size() bytes within the read time-out; 0 bytes means nothing came in time.
  // A hang-up (a pulled adapter, a closed peer) is the error "device disconnected".
  virtual std::expected<std::size_t, PortError> read(std::span<std::byte> buffer) = 0;
  // The whole buffer, each wait for room bounded by the write time-out.
  virtual std::expected<void, PortError> write_all(std::span<const std::byte> bytes) = 0;
  // Waits, at most the write time-out, until the output queue is empty.
  virtual std::expected<void, PortError> flush() = 0;
  // Drops what is still queued for output.
  virtual std::expected<void, PortError> discard_output() = 0;
  // A second handle to the same open port.
  virtual std::expected<std::unique_ptr<PortHandle>, std::string> try_clone() = 0;
};

enum class PortKind { Usb, Pci, Bluetooth, Unknown };

struct PortInfo {
  std::string name;  // the device path, /dev/ttyUSB0
  PortKind kind = PortKind::Unknown;
  // USB ports only.
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

class PortLayer {
 public:
  virtual ~PortLayer() = default;
  // 8 data bits, no parity, 1 stop bit, no flow control, reads and writes bounded by 1 s.
  virtual std::expected<std::unique_ptr<PortHandle>, std::string> open(const std::string& name,
                                                                       std::uint32_t baud) = 0;
  virtual std::expected<std::vector<PortInfo>, std::string> list() = 0;
};

// The Linux ports: device paths, termios, the listing from `sysfs_root`/class/tty.
std::shared_ptr<PortLayer> linux_port_layer(std::filesystem::path sysfs_root = "/sys");

// The root the desktop's listing reads: TZOR_SERIAL_SYSFS_ROOT when set (a harness points it
// at a tree naming its pty), else /sys.
std::filesystem::path sysfs_root_from_env();

// The listing alone, for the layer and its fixture tests. A port's name is the device node its
// entry's uevent names (DEVNAME), else /dev/ and the entry's name.
std::expected<std::vector<PortInfo>, std::string> list_sysfs_ports(
    const std::filesystem::path& sysfs_root);

}  // namespace tzor::studio::serial
