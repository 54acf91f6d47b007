/*
 * Sends a marker to the gateway as one UDP datagram of JSON, waits for the reply, and answers
 * queries about stored markers and deliveries. The send path checks the arguments, writes the
 * marker to the store, exchanges datagrams, checks the reply's status and id, and only then
 * touches the timeline, the events and the activity log. A refusal or a timeout therefore comes
 * after the store writes but adds no timeline entry. The command bodies turn message arguments
 * into these calls and pass error texts back through the message's answer.
 */
#include "commands/marker_commands.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>
#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_store/markers.hpp>
#include <tzor/ops_store/store.hpp>

#include "dispatch/args.hpp"
#include "live_ops/direct_link.hpp"

namespace tzor::studio {
namespace {

constexpr auto kAdmissionWait = std::chrono::milliseconds(650);
constexpr std::size_t kReplyBuffer = 256;

std::string endpoint_text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// Owns one UDP descriptor and closes it on each return path of exchange(). Copying is deleted
// because two owners would close the same number twice. A failed socket() leaves -1, which the
// caller has to test through fd().
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Reply {
  std::string source;
  std::string bytes;
};

// One attempt: the reply from the destination's address, nothing (with the last error), or the
// socket's own failure.
struct Exchange {
  std::optional<Reply> reply;
  std::string last_error;
};

// Failures to create, bind or configure the socket come back as the unexpected value; from sendto
// on, a failure is put in last_error with an empty reply. The caller passes the first kind on as
// it is and wraps the second in its admission message.
std::expected<Exchange, std::string> exchange(const sockaddr_in& dest, const std::string& dest_text,
                                              const std::string& request) {
  Socket s;
  if (s.fd() < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The port stays zero, so the kernel picks a free one and sends running at the same time do not
  // compete for a port.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  const int yes = 1;
  // Without this option the kernel refuses a broadcast destination with EACCES.
  if (::setsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0)
    return std::unexpected(std::string(std::strerror(errno)));

  Exchange out;
  if (::sendto(s.fd(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&dest),
               sizeof dest) < 0) {
    out.last_error = dest_text + ": " + std::strerror(errno);
    return out;
  }
  // One steady-clock deadline covers the whole wait, so interrupted calls and datagrams from other
  // hosts use up the time instead of restarting it: a stray datagram after 200 ms leaves 450 ms.
  const auto deadline = std::chrono::steady_clock::now() + kAdmissionWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as no limit, so this test has to come before the call. The
    // cast drops fractions, so less than a whole millisecond left also ends the wait.
    if (left.count() <= 0) {
      out.last_error = dest_text + ": timed out waiting for marker_id";
      return out;
    }
    pollfd p{s.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      out.last_error = dest_text + ": " + std::strerror(errno);
      return out;
    }
    if (ready == 0) continue;  // the deadline check above ends the wait
    char buf[kReplyBuffer];
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n =
        ::recvfrom(s.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      out.last_error = dest_text + ": " + std::strerror(errno);
      return out;
    }
    // Any host may send to this port; only the gateway asked may admit the marker.
    if (from.sin_addr.s_addr != dest.sin_addr.s_addr) continue;
    if (n == 0) return out;  // an empty datagram counts as no reply, with no error noted
    out.reply = Reply{endpoint_text(from), std::string(buf, static_cast<std::size_t>(n))};
    return out;
  }
}

// Device and group are written twice, at the top level and inside target, from the same arguments.
// Both mode fields are fixed to "single", as send_tracked_marker lets no other mode get this far.
std::string request_text(std::uint16_t device, std::uint8_t group, const std::string& label,
                         std::uint16_t code, std::uint32_t marker_id, const std::string& sent_by) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("device_id").u64(device);
  w.key("group_id").u64(group);
  w.key("label").string(label);
  w.key("marker_code").u64(code);
  w.key("marker_id").u64(marker_id);
  w.key("sent_by").string(sent_by);
  w.key("target").begin_object();
  w.key("device_id").u64(device);
  w.key("group_id").u64(group);
  w.key("mode").string("single");
  w.end_object();
  w.key("target_mode").string("single");
  w.end_object();
  return out;
}

template <class Rows>
std::string json_array(const Rows& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += ops_store::to_json(rows[i]);
  }
  return out + "]";
}

}  // namespace

std::string normalize_marker_label(std::string_view text) {
  return ops_runtime::api::truncate_chars(text, "", 32);
}

// An argument error leaves nothing in the store, because the checks on args come before it is
// opened. Success returns the JSON text for the caller, failure a plain text. A null events skips
// the notifications.
std::expected<std::string, std::string> send_tracked_marker(const MarkerSendArgs& args,
                                                            const LiveOpsState& ops,
                                                            base::EventSink* events) {
  const std::string& mode = args.target_mode;
  if (mode != "single" && mode != "group" && mode != "all")
    return std::unexpected("target_mode must be one of: single|group|all");
  // "group" and "all" are known modes but are refused here with their own message, so the code
  // below can write "single" and a target count of 1 as constants.
  if (mode != "single")
    return std::unexpected("reliable marker delivery requires target_mode=single");
  const std::string label = normalize_marker_label(args.label);
  if (label.empty()) return std::unexpected("label is empty after normalization");
  if (!args.device_ids || args.device_ids->empty())
    return std::unexpected("single target requires one device id");
  const std::uint16_t device = args.device_ids->front();
  const std::uint8_t group = args.group_id.value_or(0);
  const std::string sent_by = args.sent_by.value_or("desktop");
  if (!args.marker_id || *args.marker_id == 0)
    return std::unexpected("reliable marker delivery requires a non-zero marker_id");
  const std::uint32_t marker_id = *args.marker_id;
  const std::string request =
      request_text(device, group, label, args.marker_code, marker_id, sent_by);

  // One clock reading serves the marker row, the delivery row and the activity record, so their
  // times agree exactly.
  const std::int64_t t = ops_runtime::now_ms();
  const std::int64_t session_id = ops.runtime->read()->session.id;
  auto conn = ops_store::open_store(ops.store_path);
  if (!conn) return std::unexpected(conn.error().message);
  ops_store::MarkerEvent marker{marker_id, session_id,       t,     t,       "single",
                                1,         args.marker_code, label, sent_by, "pending"};
  // Marker and delivery are recorded before the network is used, so one whose reply never comes
  // has still been written. If either write fails, nothing is sent.
  if (auto r = ops_store::insert_marker_event(*conn, marker); !r)
    return std::unexpected(r.error().message);
  if (auto r = ops_store::record_marker_delivery_sent(*conn, marker_id, device, 0, t); !r)
    return std::unexpected(r.error().message);

  std::string gateway_ip = ops_runtime::api::gateway_send_settings().direct_gateway_ipv4;
  if (auto adapter = cached_direct_link_adapter(ops)) gateway_ip = adapter->gateway_ipv4;
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(kMarkerPort);
  const std::string dest_text = gateway_ip + ":" + std::to_string(kMarkerPort);
  Exchange ex;
  // inet_pton returns 1 only for a valid dotted IPv4 address; a host name fails. No socket is
  // opened then, and this text ends up in the brackets of the error for a missing reply.
  if (::inet_pton(AF_INET, gateway_ip.c_str(), &dest.sin_addr) != 1) {
    ex.last_error = dest_text + ": invalid IPv4 address";
  } else {
    auto r = exchange(dest, dest_text, request);
    if (!r) return std::unexpected(r.error());
    ex = std::move(*r);
  }
  if (!ex.reply)
    return std::unexpected("gateway marker request timed out waiting for admission reply (" +
                           ex.last_error + ")");
  auto reply = json::parse(ex.reply->bytes);
  if (!reply)
    return std::unexpected("gateway marker response was not valid JSON: " + reply.error().text());
  const json::Value* status = reply->find("status");
  const std::string status_text =
      status != nullptr && status->is_string() ? status->as_string() : std::string("unknown");
  if (status_text != "sent")
    return std::unexpected("gateway marker request failed: " + status_text);
  const json::Value* id = reply->find("marker_id");
  // The kind test runs first, so as_unsigned is called on an Unsigned value only. The range test
  // keeps two errors distinct: for a request of 5, a reply of 4294967301 (2^32 + 5) is reported as
  // invalid, a reply of 6 as a mismatch.
  if (id == nullptr || id->kind() != json::Kind::Unsigned ||
      id->as_unsigned() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("gateway marker response did not include a valid marker_id");
  if (id->as_unsigned() != marker_id)
    return std::unexpected("gateway marker_id mismatch: requested " + std::to_string(marker_id) +
                           ", received " + std::to_string(id->as_unsigned()));

  {
    // The inner block ends the write access to the runtime before the events go out, so it is not
    // held while they are emitted.
    auto state = ops.runtime->write();
    ops_runtime::push_timeline_entry(*state, "info", "marker_sent",
                                     "marker " + std::to_string(marker_id) +
                                         " code=" + std::to_string(args.marker_code) + " label='" +
                                         label + "' target_mode=" + mode + " targets=1 via " +
                                         dest_text + " reply=" + ex.reply->source);
  }
  if (events != nullptr) {
    (void)events->emit("alerts/raised", "null");
    (void)events->emit("devices/updated", "null");
  }
  // Without a logger the record is skipped; the gateway has already admitted the marker, so it
  // still counts as sent.
  if (auto logger = ops_runtime::FileActivityLogger::new_arc())
    logger->record({ops_runtime::activity::MarkerSent{device, args.marker_code,
                                                      std::to_string(marker_id), t}});

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("gateway_addr").string(ex.reply->source);
  w.key("gateway_target").string(dest_text);
  w.key("id_source").string("logical-stable");
  w.key("label").string(label);
  w.key("marker_id").u64(marker_id);
  w.key("status").string(status_text);
  w.key("target_count").u64(1);
  w.end_object();
  return out;
}

// The bodies capture env by value, so they do not depend on the caller's object living on after
// registration.
void register_marker_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_async("send_marker", [env](CommandMessage m) {
    ArgReader a(m);
    MarkerSendArgs args;
    auto mode = a.text("targetMode");
    if (!mode) return m.answer->error(mode.error());
    args.target_mode = *mode;
    auto devices = a.opt_u16_list("deviceIds");
    if (!devices) return m.answer->error(devices.error());
    args.device_ids = *devices;
    auto group = a.opt_u8("groupId");
    if (!group) return m.answer->error(group.error());
    args.group_id = *group;
    auto code = a.u16("markerCode");
    if (!code) return m.answer->error(code.error());
    args.marker_code = *code;
    auto label = a.text("label");
    if (!label) return m.answer->error(label.error());
    args.label = *label;
    auto sent_by = a.opt_text("sentBy");
    if (!sent_by) return m.answer->error(sent_by.error());
    args.sent_by = *sent_by;
    auto id = a.opt_u32("markerId");
    if (!id) return m.answer->error(id.error());
    // An absent markerId passes this step as an empty optional; send_tracked_marker is what
    // refuses it.
    args.marker_id = *id;
    auto ops = state_or_answer(env, m);
    if (!ops) return;
    auto r = send_tracked_marker(args, *ops, env.events ? env.events() : nullptr);
    if (r)
      m.answer->ok_json(std::move(*r));
    else
      m.answer->error(r.error());
  });
  d.register_async("get_marker_history", [env](CommandMessage m) {
    // sessionId may be left out; the empty optional is passed to list_marker_events as it is.
    auto session = ArgReader(m).opt_i64("sessionId");
    if (!session) return m.answer->error(session.error());
    auto ops = state_or_answer(env, m);
    if (!ops) return;
    auto conn = ops_store::open_store(ops->store_path);
    if (!conn) return m.answer->error(conn.error().message);
    auto rows = ops_store::list_marker_events(*conn, *session);
    if (!rows) return m.answer->error(rows.error().message);
    m.answer->ok_json(json_array(*rows));
  });
  d.register_async("get_marker_delivery", [env](CommandMessage m) {
    // Required here, and read as a signed 64-bit number where send_marker reads an unsigned 32-bit
    // one.
    auto marker = ArgReader(m).i64("markerId");
    if (!marker) return m.answer->error(marker.error());
    auto ops = state_or_answer(env, m);
    if (!ops) return;
    auto conn = ops_store::open_store(ops->store_path);
    if (!conn) return m.answer->error(conn.error().message);
    auto rows = ops_store::list_marker_deliveries(*conn, *marker);
    if (!rows) return m.answer->error(rows.error().message);
    m.answer->ok_json(json_array(*rows));
  });
}

}  // namespace tzor::studio
