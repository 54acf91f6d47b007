#include "live_ops/http_client.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

#include <tzor/base/text.hpp>

namespace tzor::studio {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int e) {
  return std::error_code(e, std::generic_category()).message();
}

struct Url {
  std::string host, port, target;
};

std::optional<Url> parse_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  Url u;
  u.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    authority.remove_prefix(close + 1);
    if (authority.starts_with(":")) u.port = authority.substr(1);
  } else {
    const auto colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) u.port = authority.substr(colon + 1);
  }
  if (u.port.empty()) u.port = "80";
  if (u.host.empty()) return std::nullopt;
  return u;
}

class Connection {
 public:
  explicit Connection(Clock::time_point deadline) : deadline_(deadline) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, std::string> connect(const Url& u) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(u.host.c_str(), u.port.c_str(), &hints, &res); rc != 0)
      return std::unexpected(std::string(::gai_strerror(rc)));
    std::string last = "no address";
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
        fd_ = fd;
        if (auto w = wait(POLLOUT); !w) {
          last = w.error();
        } else {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err == 0) break;
          last = errno_text(err);
        }
        ::close(std::exchange(fd_, -1));
      } else {
        last = errno_text(errno);
        ::close(fd);
      }
    }
    ::freeaddrinfo(res);
    if (fd_ < 0) return std::unexpected(last);
    return {};
  }

  std::expected<void, std::string> send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (auto w = wait(POLLOUT); !w) return w;
      } else {
        return std::unexpected(errno_text(n < 0 ? errno : EPIPE));
      }
    }
    return {};
  }

  // Appends what arrives; false at the end of the stream.
  std::expected<bool, std::string> read_some(std::string& into) {
    for (;;) {
      char buf[8192];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno != EAGAIN && errno != EINTR) return std::unexpected(errno_text(errno));
      if (auto w = wait(POLLIN); !w) return std::unexpected(w.error());
    }
  }

 private:
  std::expected<void, std::string> wait(short events) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return std::unexpected(std::string("operation timed out"));
      pollfd p{fd_, events, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc > 0) return {};
      if (rc < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
    }
  }

  Clock::time_point deadline_;
  int fd_ = -1;
};

std::optional<std::size_t> header_length(std::string_view head) {
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    const auto end = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, end - pos);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        base::lower_ascii(line.substr(0, colon)) == "content-length")
      return std::strtoull(std::string(line.substr(colon + 1)).c_str(), nullptr, 10);
  }
  return std::nullopt;
}

bool is_chunked(std::string_view head) {
  const std::string lower = base::lower_ascii(head);
  return lower.find("\r\ntransfer-encoding: chunked") != std::string::npos;
}

// The body of a chunked message, or none while it is incomplete.
std::optional<std::string> dechunk(std::string_view data) {
  std::string out;
  for (;;) {
    const auto eol = data.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    const std::size_t size = std::strtoull(std::string(data.substr(0, eol)).c_str(), nullptr, 16);
    data.remove_prefix(eol + 2);
    if (size == 0) return out;
    if (data.size() < size + 2) return std::nullopt;
    out.append(data.substr(0, size));
    data.remove_prefix(size + 2);
  }
}

}  // namespace

std::expected<HttpResponse, HttpFailure> http_request(const HttpRequest& request) {
  auto url = parse_url(request.url);
  if (!url) return std::unexpected(HttpFailure{HttpStage::Build, "unsupported URL " + request.url});
  Connection c(Clock::now() + request.limit);
  auto before_head = [](std::string m) {
    return std::unexpected(HttpFailure{HttpStage::BeforeHead, std::move(m)});
  };
  if (auto r = c.connect(*url); !r) return before_head(r.error());

  std::string req = request.method + " " + url->target + " HTTP/1.1\r\nHost: " + url->host + ":" +
                    url->port + "\r\nConnection: close\r\n";
  if (request.json_body) {
    req += "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(request.json_body->size()) + "\r\n\r\n" + *request.json_body;
  } else if (request.method == "POST") {
    req += "Content-Length: 0\r\n\r\n";
  } else {
    req += "\r\n";
  }
  if (auto r = c.send_all(req); !r) return before_head(r.error());

  std::string data;
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    auto more = c.read_some(data);
    if (!more) return before_head(more.error());
    if (!*more) return before_head("connection closed before the answer's head");
  }
  const std::string_view head(data.data(), head_end);
  HttpResponse resp;
  if (!head.starts_with("HTTP/1.") || head.size() < 12) return before_head("not an HTTP answer");
  resp.status = std::atoi(std::string(head.substr(9, 3)).c_str());
  const auto length = header_length(head);
  const bool chunked = is_chunked(head);
  std::string body = data.substr(head_end + 4);
  auto in_body = [](std::string m) {
    return std::unexpected(HttpFailure{HttpStage::Body, std::move(m)});
  };
  const bool no_body = resp.status == 204 || resp.status == 304 || request.method == "HEAD";
  while (!no_body) {
    if (chunked) {
      if (auto b = dechunk(body)) {
        body = std::move(*b);
        break;
      }
    } else if (length && body.size() >= *length) {
      body.resize(*length);
      break;
    }
    auto more = c.read_some(body);
    if (!more) return in_body(more.error());
    if (!*more) {
      if (chunked || length) return in_body("connection closed before the end of the body");
      break;
    }
  }
  resp.body = no_body ? std::string() : std::move(body);
  return resp;
}

std::string http_status_text(int status) {
  static const std::map<int, const char*> kReasons = {{100, "Continue"},
                                                      {101, "Switching Protocols"},
                                                      {200, "OK"},
                                                      {201, "Created"},
                                                      {202, "Accepted"},
                                                      {204, "No Content"},
                                                      {206, "Partial Content"},
                                                      {301, "Moved Permanently"},
                                                      {302, "Found"},
                                                      {304, "Not Modified"},
                                                      {307, "Temporary Redirect"},
                                                      {308, "Permanent Redirect"},
                                                      {400, "Bad Request"},
                                                      {401, "Unauthorized"},
                                                      {403, "Forbidden"},
                                                      {404, "Not Found"},
                                                      {405, "Method Not Allowed"},
                                                      {406, "Not Acceptable"},
                                                      {408, "Request Timeout"},
                                                      {409, "Conflict"},
                                                      {410, "Gone"},
                                                      {411, "Length Required"},
                                                      {413, "Payload Too Large"},
                                                      {415, "Unsupported Media Type"},
                                                      {422, "Unprocessable Entity"},
                                                      {429, "Too Many Requests"},
                                                      {500, "Internal Server Error"},
                                                      {501, "Not Implemented"},
                                                      {502, "Bad Gateway"},
                                                      {503, "Service Unavailable"},
                                                      {504, "Gateway Timeout"},
                                                      {505, "HTTP Version Not Supported"}};
  auto it = kReasons.find(status);
  return std::to_string(status) + " " +
         (it == kReasons.end() ? "<unknown status code>" : it->second);
}

}  // namespace tzor::studio
