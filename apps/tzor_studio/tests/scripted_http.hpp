/*
 * Plays a scripted HTTP server on a background thread, so a client can be tested against exact
 * bytes and late closes. The constructor binds and listens before it starts the thread, so the
 * port and address can be read as soon as the object exists. The thread serves one connection at a
 * time in the order of the replies, and passes what it read to the test through a list guarded by
 * a mutex.
 */
#pragma once
// A loopback HTTP peer for the desktop's client tests: each connection gets the next scripted
// reply (the bytes written, then how long to stay silent before closing), and every request it
// read (the head, then as much body as its length says) is kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tzor::studio::testing {

class ScriptedHttpServer {
 public:
  struct Reply {
    Reply(std::string b, std::chrono::milliseconds s = {}) : bytes(std::move(b)), silence(s) {}
    Reply(const char* b, std::chrono::milliseconds s = {}) : bytes(b), silence(s) {}
    std::string bytes;
    std::chrono::milliseconds silence{0};
  };
  explicit ScriptedHttpServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname()
    // reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (auto& r : replies_) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<std::size_t>(n));
        }
        if (auto p = req.find("Content-Length: "); p != std::string::npos) {
          // The 16 is the length of "Content-Length: ". With a value of 5 and a head of 60 bytes,
          // blank line included, reading goes on until req holds 65 bytes.
          const std::size_t want = std::stoul(req.substr(p + 16));
          while (req.size() - (req.find("\r\n\r\n") + 4) < want) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            req.append(buf, static_cast<std::size_t>(n));
          }
        }
        {
          // Stored before the reply is written, so a client that has its answer finds its request
          // in requests().
          std::lock_guard g(m_);
          requests_.push_back(req);
        }
        (void)::write(c, r.bytes.data(), r.bytes.size());
        std::this_thread::sleep_for(r.silence);
        ::close(c);
      }
    });
  }
  // Shutting down the listening socket wakes a thread blocked in accept(), which then fails and
  // ends the loop. The join also waits out a silence that is still running.
  ~ScriptedHttpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard g(m_);
    return requests_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<Reply> replies_;
  mutable std::mutex m_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tzor::studio::testing
