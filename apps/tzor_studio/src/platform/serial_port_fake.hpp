#pragma once
// A scripted serial port for the failures a pty cannot show: failing flushes, interrupted or
// would-block writes, other errors, a failing second handle or listing.
#include <deque>
#include <mutex>

#include "platform/serial_port.hpp"

namespace tzor::studio::serial {

struct FakePortScript {
  std::mutex lock;
  // Each write_all / flush takes the front outcome; an empty queue succeeds.
  std::deque<std::optional<PortError>> write_outcomes;
  std::deque<std::optional<PortError>> flush_outcomes;
  // Each read takes the front chunk or error; an empty queue waits 5 ms and reads nothing.
  std::deque<std::expected<std::string, PortError>> reads;
  std::string written;  // every byte a successful write took
  int write_calls = 0;
  int discards = 0;
  std::optional<std::string> clone_error;
};

class FakePortLayer final : public PortLayer {
 public:
  explicit FakePortLayer(std::shared_ptr<FakePortScript> script) : script_(std::move(script)) {}

  std::optional<std::string> open_error;
  std::expected<std::vector<PortInfo>, std::string> ports = std::vector<PortInfo>{};
  std::vector<std::pair<std::string, std::uint32_t>> opened;

  std::expected<std::unique_ptr<PortHandle>, std::string> open(const std::string& name,
                                                               std::uint32_t baud) override;
  std::expected<std::vector<PortInfo>, std::string> list() override { return ports; }

 private:
  std::shared_ptr<FakePortScript> script_;
};

}  // namespace tzor::studio::serial
