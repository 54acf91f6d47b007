// avahi-client: a client on the thread's own simple poll, one entry group holding the record.
// Built as the mDNS module, which needs nothing of the program.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include "platform/mdns_publisher.hpp"

namespace tzor::studio {
namespace {

// Each step relies on the one before: init() makes the poll and client, build() the record and its
// text list, subscribe() the group on that client, register_record() fills the group, and run()
// serves the poll. Avahi's callbacks receive this object as a raw pointer, so it must stay at its
// address while the client exists.
class AvahiPublisher final : public MdnsPublisher {
 public:
  ~AvahiPublisher() override {
    if (txt_ != nullptr) avahi_string_list_free(txt_);
    // The client goes before the poll, because its watches are registered there.
    if (client_ != nullptr) avahi_client_free(client_);  // frees the group too
    if (poll_ != nullptr) avahi_simple_poll_free(poll_);
  }

  std::expected<void, std::string> init() override {
    poll_ = avahi_simple_poll_new();
    if (poll_ == nullptr) return std::unexpected(std::string(avahi_strerror(AVAHI_ERR_NO_MEMORY)));
    int error = 0;
    // Without the no-fail flag, creation fails when the daemon is not running. on_client may
    // already run inside this call, before client_ is assigned, so it uses the client passed to
    // it.
    client_ = avahi_client_new(avahi_simple_poll_get(poll_), static_cast<AvahiClientFlags>(0),
                               &AvahiPublisher::on_client, this, &error);
    if (client_ == nullptr) return std::unexpected(std::string(avahi_strerror(error)));
    return {};
  }

  std::expected<void, std::string> build(const MdnsServiceRecord& r) override {
    // Both names are checked before anything is stored, so a refused name leaves the record
    // untouched.
    if (!avahi_is_valid_service_name(r.instance.c_str()))
      return std::unexpected("invalid service name: " + r.instance);
    if (!avahi_is_valid_service_type_strict(r.type.c_str()))
      return std::unexpected("invalid service type: " + r.type);
    record_ = r;
    for (const auto& [k, v] : r.txt) {
      // Appending keeps the entries in the order given on the wire.
      AvahiStringList* next = avahi_string_list_add_pair(txt_, k.c_str(), v.c_str());
      // On failure txt_ still holds the earlier entries, which the destructor frees.
      if (next == nullptr) return std::unexpected(std::string(avahi_strerror(AVAHI_ERR_NO_MEMORY)));
      txt_ = next;
    }
    return {};
  }

  std::expected<void, std::string> subscribe(
      std::function<void(const std::string&)> on_error) override {
    // Stored before the group exists, so no group event can find it unset. Client errors during
    // init() come earlier and are seen only through init()'s result.
    on_error_ = std::move(on_error);
    group_ = avahi_entry_group_new(client_, &AvahiPublisher::on_group, this);
    if (group_ == nullptr) return std::unexpected(client_error());
    return {};
  }

  std::expected<void, std::string> register_record() override {
    // The unspecified interface and protocol publish on all interfaces, over IPv4 and IPv6 as the
    // daemon supports them. The null domain and host leave both to the daemon.
    int r = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        record_.instance.c_str(), record_.type.c_str(), nullptr, nullptr, record_.port, txt_);
    if (r < 0) return std::unexpected(std::string(avahi_strerror(r)));
    // Nothing is announced until the commit. Success here means only that the daemon took the
    // request; a collision shows up later in on_group.
    r = avahi_entry_group_commit(group_);
    if (r < 0) return std::unexpected(std::string(avahi_strerror(r)));
    return {};
  }

  // Returns once on_client has asked the poll to quit, or when the poll itself fails. A name
  // collision does not end it.
  void run() override { (void)avahi_simple_poll_loop(poll_); }

 private:
  std::string client_error() const {
    // A null client has no error number to ask for, so a general failure text stands in.
    return avahi_strerror(client_ != nullptr ? avahi_client_errno(client_) : AVAHI_ERR_FAILURE);
  }
  void report(const std::string& e) const {
    if (on_error_) on_error_(e);
  }

  // States other than failure are ignored.
  static void on_client(AvahiClient* c, AvahiClientState state, void* self) {
    auto* p = static_cast<AvahiPublisher*>(self);
    if (state == AVAHI_CLIENT_FAILURE) {
      // The daemon went away: the event stream ends.
      p->report(avahi_strerror(avahi_client_errno(c)));
      if (p->poll_ != nullptr) avahi_simple_poll_quit(p->poll_);
    }
  }

  static void on_group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
    auto* p = static_cast<AvahiPublisher*>(self);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // Only logged: the record keeps its name.
      p->report("service name collision for " + p->record_.instance);
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      // Avahi keeps the error number on the client, so it is reached through the group.
      p->report(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
    }
  }

  AvahiSimplePoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  // Owned by client_, so the destructor does not free it separately.
  AvahiEntryGroup* group_ = nullptr;
  AvahiStringList* txt_ = nullptr;
  MdnsServiceRecord record_;
  std::function<void(const std::string&)> on_error_;
};

}  // namespace
}  // namespace tzor::studio

// The one name the module exports (it is built with hidden names).
extern "C" __attribute__((visibility("default"))) tzor::studio::MdnsPublisher*
tzor_studio_mdns_publisher(int abi) {
  // Checked before an object is made, since the caller would use it through a virtual table laid
  // out by its own build.
  if (abi != tzor::studio::kMdnsModuleAbi) return nullptr;
  return new tzor::studio::AvahiPublisher();
}
