// The program's side of the mDNS module: opened on the first publisher, never closed.
#include <string>
#include <utility>

#include "platform/mdns_publisher.hpp"
#include "platform/program_module.hpp"

#ifndef TZOR_MDNS_MODULE_FILE
#error "TZOR_MDNS_MODULE_FILE names the mDNS module's file"
#endif

namespace tzor::studio {
namespace {

// Stands in when the module cannot be had: the discovery thread logs its init failure.
class UnavailableMdnsPublisher final : public MdnsPublisher {
 public:
  // Keeps the reason by value, as each failing call below hands out its own copy of it.
  explicit UnavailableMdnsPublisher(std::string why) : why_(std::move(why)) {}
  std::expected<void, std::string> init() override { return std::unexpected(why_); }
  std::expected<void, std::string> build(const MdnsServiceRecord&) override {
    return std::unexpected(why_);
  }
  std::expected<void, std::string> subscribe(std::function<void(const std::string&)>) override {
    return std::unexpected(why_);
  }
  std::expected<void, std::string> register_record() override { return std::unexpected(why_); }
  // Returns at once: with no module there is no event loop to run.
  void run() override {}

 private:
  std::string why_;
};

}  // namespace

// Gives back an object in all three outcomes, so a failure reaches the caller as text from init()
// rather than as a null pointer.
std::unique_ptr<MdnsPublisher> make_linux_mdns_publisher() {
  using Entry = MdnsPublisher* (*)(int);
  // Set up once, on the first call, and a failure is remembered too: later calls report the same
  // text without opening the file again.
  static const std::expected<Entry, std::string> entry = []() -> std::expected<Entry, std::string> {
    auto found = open_program_module(TZOR_MDNS_MODULE_FILE, "tzor_studio_mdns_publisher");
    if (!found) return std::unexpected(found.error());
    // dlsym's result carries no type, so Entry must match the signature the module exports.
    return reinterpret_cast<Entry>(*found);
  }();
  const std::string prefix = "the mDNS module could not be loaded: ";
  if (!entry) return std::make_unique<UnavailableMdnsPublisher>(prefix + entry.error());
  // The module gets this program's ABI number and answers null when it will not serve it;
  // otherwise the new object's ownership passes to the unique_ptr.
  if (MdnsPublisher* p = (*entry)(kMdnsModuleAbi)) return std::unique_ptr<MdnsPublisher>(p);
  return std::make_unique<UnavailableMdnsPublisher>(prefix + TZOR_MDNS_MODULE_FILE +
                                                    " belongs to another build");
}

}  // namespace tzor::studio
