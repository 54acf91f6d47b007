// The one place that speaks the kernel's termios2: any rate through BOTHER. It lives alone
// because the kernel's termios headers and the C library's cannot meet in one file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace tzor::studio::serial::detail {

// 0, or the errno of the failed ioctl.
int set_any_baud(int fd, unsigned rate) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
  t.c_cflag |= BOTHER;
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  if (::ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

}  // namespace tzor::studio::serial::detail
