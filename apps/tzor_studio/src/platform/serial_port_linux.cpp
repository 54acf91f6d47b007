/*
 * Opens terminal devices as raw serial lines and finds the ports there are by walking sysfs.
 * linux_port_layer makes a LinuxLayer, whose open() sets the line up and hands the descriptor to a
 * LinuxPort. The descriptor is non-blocking, so reads and writes wait in poll, and flush checks
 * the output queue against a deadline; system errors become PortError kinds that a sender can
 * retry on. The listing goes entry by entry through class/tty, takes names from device_path and
 * USB details from the attribute files, and leaves a detail empty when its file cannot be read.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <tzor/base/unicode.hpp>

#include "platform/serial_port.hpp"

namespace tzor::studio::serial {
namespace detail {
// Defined in serial_baud_linux.cpp and declared here by hand, so the two signatures must agree. It
// stands outside the unnamed namespace below, where it would name a different function, local to
// this file.
int set_any_baud(int fd, unsigned rate);
}  // namespace detail
namespace {

// Bounds a read, each wait for room in write_all, and a whole flush.
constexpr int kTimeoutMs = 1000;
constexpr const char* kDisconnected = "device disconnected";

std::string os_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Sorts an errno into the kinds of PortErrorKind. EAGAIN and EWOULDBLOCK are the same number on
// Linux, so as two labels of one switch they would not compile.
PortError os_error(int err) {
  PortErrorKind kind = PortErrorKind::Other;
  if (err == EAGAIN || err == EWOULDBLOCK)
    kind = PortErrorKind::WouldBlock;
  else if (err == EINTR)
    kind = PortErrorKind::Interrupted;
  else if (err == ETIMEDOUT)
    kind = PortErrorKind::TimedOut;
  return {kind, os_text(err)};
}

// Built without an errno, because a poll that runs out of time returns 0 and sets none.
PortError timed_out() {
  return {PortErrorKind::TimedOut, "Operation timed out"};
}

// The termios constant for a rate, or 0 when the table has none. No constant listed here is 0, so
// open() can take 0 as the sign to use set_any_baud: 115200 gives B115200, while 250000 gives 0.
speed_t standard_speed(std::uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    default:
      return 0;
  }
}

// Owns one descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice; try_clone is the way to a second handle.
class LinuxPort final : public PortHandle {
 public:
  explicit LinuxPort(int fd) : fd_(fd) {}
  ~LinuxPort() override {
    if (fd_ >= 0) ::close(fd_);
  }
  LinuxPort(const LinuxPort&) = delete;
  LinuxPort& operator=(const LinuxPort&) = delete;

  std::expected<std::size_t, PortError> read(std::span<std::byte> buffer) override {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, kTimeoutMs);
    if (ready < 0) {
      if (errno == EINTR) return 0;  // a signal: the caller simply reads again
      return std::unexpected(os_error(errno));
    }
    if (ready == 0) return 0;
    const bool hung_up = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    // A hang-up counts at once only when nothing is readable; with POLLIN set as well, the bytes
    // that came before it are read first.
    if ((p.revents & POLLIN) == 0) {
      if (hung_up) return std::unexpected(PortError{PortErrorKind::Other, kDisconnected});
      return 0;
    }
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return static_cast<std::size_t>(n);
    // Readiness can be gone by the time of the read, or a signal can cut it short; both count as
    // nothing read yet unless poll also saw a hang-up.
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && !hung_up) return 0;
    // Readable but nothing to read, or the peer is gone (EIO on a closed pty): a hang-up,
    // which would otherwise report readable for ever.
    if (n == 0 || hung_up || errno == EIO)
      return std::unexpected(PortError{PortErrorKind::Other, kDisconnected});
    return std::unexpected(os_error(errno));
  }

  // Loops because a non-blocking write may take only part of the buffer: if 10 bytes are given and
  // 4 are taken, the next round offers the 6 from `done` on. An empty buffer succeeds without
  // touching the port.
  std::expected<void, PortError> write_all(std::span<const std::byte> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kTimeoutMs);
      if (ready < 0) return std::unexpected(os_error(errno));
      if (ready == 0) return std::unexpected(timed_out());
      // Poll returned for an error or hang-up and not for room, so waiting again would bring
      // nothing.
      if ((p.revents & POLLOUT) == 0)
        return std::unexpected(PortError{PortErrorKind::Other, kDisconnected});
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) return std::unexpected(os_error(errno));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  std::expected<void, PortError> flush() override {
    // A bounded wait for the queue to drain: tcdrain could wait for ever on a stuck line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return std::unexpected(os_error(errno));
      // Tested before the deadline, so a queue that has just emptied is a success even when the
      // time is up.
      if (queued <= 0) return {};
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(timed_out());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::expected<void, PortError> discard_output() override {
    if (::tcflush(fd_, TCOFLUSH) != 0) return std::unexpected(os_error(errno));
    return {};
  }

  // The duplicate has its own descriptor number but shares the open terminal: line settings and
  // output queue are common to both handles, and each handle closes only its own number. The
  // CLOEXEC form keeps it out of programs started later.
  std::expected<std::unique_ptr<PortHandle>, std::string> try_clone() override {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_text(errno));
    return std::make_unique<LinuxPort>(fd);
  }

 private:
  int fd_;
};

// Remembers only the sysfs root for the listing; open() takes device paths as they are and does
// not look at the root.
class LinuxLayer final : public PortLayer {
 public:
  explicit LinuxLayer(std::filesystem::path root) : root_(std::move(root)) {}

  std::expected<std::unique_ptr<PortHandle>, std::string> open(const std::string& name,
                                                               std::uint32_t baud) override {
    // The name comes from the page: a link is not followed, and nothing but a terminal device
    // is read or written (a FIFO or a file would take the monitor's bytes as they are).
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(os_text(errno));
    // Owned from here on, so each early return below closes the descriptor.
    auto port = std::make_unique<LinuxPort>(fd);
    if (!::isatty(fd)) return std::unexpected(os_text(ENOTTY));
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return std::unexpected(os_text(errno));
    ::cfmakeraw(&t);
    // The size bits must be cleared before CS8 is set, as CSIZE is a field of several bits and not
    // one flag. CLOCAL ignores the modem's carrier line and CREAD turns the receiver on.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at 0 the terminal adds no wait of its own to a read; poll does the timing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t speed = standard_speed(baud);
    if (speed != 0 && ::cfsetspeed(&t, speed) != 0) return std::unexpected(os_text(errno));
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return std::unexpected(os_text(errno));
    // Must come after tcsetattr: `t` still holds the speed the port had before, and applying it
    // later would undo the special rate. set_any_baud reads the settings back first, so the raw
    // mode set above stays.
    if (speed == 0)
      if (int err = detail::set_any_baud(fd, baud); err != 0) return std::unexpected(os_text(err));
    return port;
  }

  std::expected<std::vector<PortInfo>, std::string> list() override {
    return list_sysfs_ports(root_);
  }

 private:
  std::filesystem::path root_;
};

// The whole attribute file, less one final line feed. A file that will not open gives nullopt,
// which is not the same as an empty one.
std::optional<std::string> read_attr(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.ends_with('\n')) s.pop_back();  // the attribute file's own line end
  return s;
}

// USB ids are bare hex text: "0403" runs through 0, 4 and 64 to 1027, which is 0x0403. At most
// four digits are taken, so the value fits 16 bits; a "0x" prefix or any other non-hex character
// gives nullopt.
std::optional<std::uint16_t> read_hex16(const std::filesystem::path& p) {
  auto attr = read_attr(p);
  if (!attr) return std::nullopt;
  const std::string_view s = base::trim(*attr);
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(v);
}

// The device node the kernel names in the entry's uevent (DEVNAME=pts/3 for /dev/pts/3), else
// the entry's own name; a DEVNAME that would leave /dev is not taken.
std::string device_path(const std::filesystem::path& entry) {
  const std::string own = "/dev/" + entry.filename().string();
  auto uevent = read_attr(entry / "uevent");
  if (!uevent) return own;
  std::string_view rest = *uevent;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The last line may have no line feed; the rest then becomes empty and ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("DEVNAME=")) continue;
    const std::filesystem::path name(std::string(line.substr(8)));
    if (name.empty() || name.is_absolute()) return own;
    // A trailing slash yields an empty last part, so "pts/" falls back to the entry's own name
    // just as "../sda" does.
    for (const auto& part : name)
      if (part == "." || part == ".." || part.empty()) return own;
    return "/dev/" + name.string();
  }
  return own;
}

}  // namespace

std::filesystem::path sysfs_root_from_env() {
  const char* root = std::getenv("TZOR_SERIAL_SYSFS_ROOT");
  return root != nullptr && *root != '\0' ? std::filesystem::path(root) : "/sys";
}

// Fails only when class/tty cannot be opened; an entry that cannot be resolved is skipped. Ports
// come in directory order, which is not sorted.
std::expected<std::vector<PortInfo>, std::string> list_sysfs_ports(
    const std::filesystem::path& sysfs_root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path tty = sysfs_root / "class" / "tty";
  fs::directory_iterator it(tty, ec);
  if (ec) return std::unexpected(tty.string() + ": " + ec.message());
  std::vector<PortInfo> out;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    const fs::path dir = entry.path();
    PortInfo info;
    info.name = device_path(dir);
    // Bluetooth serial entries are told by name and taken before the `device` check, so they are
    // listed without that link.
    if (name.starts_with("rfcomm")) {
      info.kind = PortKind::Bluetooth;
      out.push_back(std::move(info));
      continue;
    }
    if (!fs::exists(dir / "device", ec)) continue;  // virtual terminals, ptys
    // A legacy UART slot with no chip behind it reports type 0.
    if (name.starts_with("ttyS")) {
      auto type = read_attr(dir / "type");
      if (type && *type == "0") continue;
    }
    // Resolves the link to the real device directory; the walk to the parents below needs that
    // path, since the parents of the link are only class folders.
    const fs::path device = fs::canonical(dir / "device", ec);
    if (ec) continue;
    const std::string subsystem = fs::canonical(device / "subsystem", ec).filename().string();
    // A device with no readable subsystem is still a port: it is listed as Unknown.
    if (ec) ec.clear();
    if (subsystem == "pci") {
      info.kind = PortKind::Pci;
    } else if (subsystem == "usb" || subsystem == "usb-serial") {
      // The USB device with its ids is the interface's (or the serial port's) ancestor.
      for (fs::path p = device; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        // The nearest ancestor with an idVendor is the adapter itself. The walk must stop there,
        // as a hub higher up has ids of its own.
        if (fs::exists(p / "idVendor", ec)) {
          info.kind = PortKind::Usb;
          info.vid = read_hex16(p / "idVendor");
          info.pid = read_hex16(p / "idProduct");
          info.manufacturer = read_attr(p / "manufacturer");
          info.product = read_attr(p / "product");
          info.serial_number = read_attr(p / "serial");
          break;
        }
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::shared_ptr<PortLayer> linux_port_layer(std::filesystem::path sysfs_root) {
  return std::make_shared<LinuxLayer>(std::move(sysfs_root));
}

}  // namespace tzor::studio::serial
