/*
 * Plays a serial port from a script that the test and the handles share. FakePortLayer::open hands
 * that script to a FakePort, whose calls take the next outcome from its queues and record what was
 * written or discarded. The script's lock guards those queues and counters, since handles may be
 * used from several threads.
 */
#include "platform/serial_port_fake.hpp"

#include <chrono>
#include <cstring>
#include <thread>

namespace tzor::studio::serial {
namespace {

// Holds no state but the shared script, so a clone takes from the same queues as its source.
class FakePort final : public PortHandle {
 public:
  explicit FakePort(std::shared_ptr<FakePortScript> s) : s_(std::move(s)) {}

  std::expected<std::size_t, PortError> read(std::span<std::byte> buffer) override {
    std::unique_lock lk(s_->lock);
    if (s_->reads.empty()) {
      // Unlocked before the sleep, so that another thread can write or add a chunk meanwhile.
      lk.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 0;
    }
    auto front = std::move(s_->reads.front());
    s_->reads.pop_front();
    // The error has already left the queue, so the next read goes on with what follows it.
    if (!front) return std::unexpected(front.error());
    const std::size_t n = std::min(front->size(), buffer.size());
    std::memcpy(buffer.data(), front->data(), n);
    // The part that did not fit goes back to the front: "abcdef" read into 4 bytes gives "abcd",
    // then "ef".
    if (n < front->size()) s_->reads.push_front(front->substr(n));
    return n;
  }

  std::expected<void, PortError> write_all(std::span<const std::byte> bytes) override {
    std::lock_guard lk(s_->lock);
    ++s_->write_calls;
    if (!s_->write_outcomes.empty()) {
      auto o = s_->write_outcomes.front();
      s_->write_outcomes.pop_front();
      // An empty optional is a scripted success and falls through; a failed write is counted but
      // adds nothing to `written`.
      if (o) return std::unexpected(*o);
    }
    s_->written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }

  std::expected<void, PortError> flush() override {
    std::lock_guard lk(s_->lock);
    if (!s_->flush_outcomes.empty()) {
      auto o = s_->flush_outcomes.front();
      s_->flush_outcomes.pop_front();
      if (o) return std::unexpected(*o);
    }
    return {};
  }

  std::expected<void, PortError> discard_output() override {
    std::lock_guard lk(s_->lock);
    ++s_->discards;
    return {};
  }

  std::expected<std::unique_ptr<PortHandle>, std::string> try_clone() override {
    std::lock_guard lk(s_->lock);
    if (s_->clone_error) return std::unexpected(*s_->clone_error);
    return std::make_unique<FakePort>(s_);
  }

 private:
  std::shared_ptr<FakePortScript> s_;
};

}  // namespace

std::expected<std::unique_ptr<PortHandle>, std::string> FakePortLayer::open(const std::string& name,
                                                                            std::uint32_t baud) {
  // Recorded before the error check, so refused attempts are listed as well.
  opened.emplace_back(name, baud);
  if (open_error) return std::unexpected(*open_error);
  return std::make_unique<FakePort>(script_);
}

}  // namespace tzor::studio::serial
