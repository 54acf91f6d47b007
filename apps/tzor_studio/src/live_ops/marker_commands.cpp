/*
 * Sends an event marker to the gateway as one UDP datagram and reports success only when the
 * gateway's reply admits that same marker. The request is checked and stored before anything is
 * sent, then the coroutine suspends in a race between the socket and a timer. The reply is checked
 * for its status and id, and only then do the timeline, the events and the activity log hear of
 * the marker. The blocking variant drives the same coroutine on a private loop, and the two
 * queries read back what was stored.
 */
#include "live_ops/marker_commands.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <cstring>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <tzor/base/process.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>
#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_store/markers.hpp>
#include <tzor/ops_store/store.hpp>

#include "devices/direct_link.hpp"
#include "dispatch/args.hpp"
#include "live_ops/store_rows.hpp"

namespace tzor::studio {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr auto kAdmissionWait = std::chrono::milliseconds(650);
// A longer datagram loses its tail on receipt, and a JSON object cut short no longer parses.
constexpr std::size_t kReplyBuffer = 256;

// `source` is the sender's "address:port" as text, for the timeline and the answer.
struct Reply {
  std::string source;
  std::string bytes;
};

// One attempt: the reply from the destination's address, nothing (with the last error), or the
// socket's own failure.
struct Exchange {
  // Empty together with an empty `last_error` when the gateway sent an empty datagram.
  std::optional<Reply> reply;
  std::string last_error;
};

// Sends the request once and waits for the admission reply until the deadline, as a coroutine:
// the wait holds no thread. The receive races a steady timer, so the read time-out is exact.
asio::awaitable<std::expected<Exchange, std::string>> exchange(udp::endpoint dest,
                                                               std::string dest_text,
                                                               std::string request) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  // Closed by its destructor on every way out of the coroutine.
  udp::socket socket(executor);
  boost::system::error_code ec;
  if (socket.open(udp::v4(), ec); ec) co_return std::unexpected(ec.message());
  base::set_close_on_exec(socket.native_handle());  // never a started program's
  // Port 0 lets the system pick a free port, so exchanges running at once do not share one.
  if (socket.bind(udp::endpoint(udp::v4(), 0), ec); ec) co_return std::unexpected(ec.message());
  // Without this option the system refuses to send to a broadcast address.
  if (socket.set_option(asio::socket_base::broadcast(true), ec); ec)
    co_return std::unexpected(ec.message());
  // A socket can be reported readable and still have nothing to read. In blocking mode the receive
  // below would then hold the thread past the deadline.
  if (socket.non_blocking(true, ec); ec) co_return std::unexpected(ec.message());

  Exchange out;
  // A failed send is noted as a missing reply, not returned as a socket failure; the caller puts
  // the text into its own message.
  if (socket.send_to(asio::buffer(request), dest, 0, ec); ec) {
    out.last_error = dest_text + ": " + ec.message();
    co_return out;
  }
  // Fixed once, outside the loop, so that ignored datagrams do not extend the wait: after one at
  // 400 ms, 250 ms remain.
  const auto deadline = std::chrono::steady_clock::now() + kAdmissionWait;
  for (;;) {
    asio::steady_timer timer(executor, deadline);
    boost::system::error_code wait_ec, timer_ec;
    // The operator || finishes with the first branch that succeeds and cancels the other. A branch
    // that throws does not count as a success, so redirect_error is needed: a socket error then
    // ends the race at once instead of letting it run on to the deadline.
    auto first = co_await (socket.async_wait(udp::socket::wait_read,
                                             asio::redirect_error(asio::use_awaitable, wait_ec)) ||
                           timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
    // Index 1 is the timer, the second operand above.
    if (first.index() == 1) {
      out.last_error = dest_text + ": timed out waiting for marker_id";
      co_return out;
    }
    if (wait_ec) {
      out.last_error = dest_text + ": " + wait_ec.message();
      co_return out;
    }
    char buf[kReplyBuffer];
    udp::endpoint from;
    const std::size_t n = socket.receive_from(asio::buffer(buf), from, 0, ec);
    // Nothing was read after all, so wait again for what is left of the time.
    if (ec == asio::error::would_block || ec == asio::error::interrupted) continue;
    if (ec) {
      out.last_error = dest_text + ": " + ec.message();
      co_return out;
    }
    // Any host may send to this port; only the gateway asked may admit the marker.
    if (from.address() != dest.address()) continue;
    if (n == 0) co_return out;  // an empty datagram counts as no reply, with no error noted
    // Only the address was compared, so the gateway may answer from a port other than the one it
    // was asked on.
    out.reply =
        Reply{from.address().to_string() + ":" + std::to_string(from.port()), std::string(buf, n)};
    co_return out;
  }
}

// Device and group appear twice, at the top level and inside `target`, and both come from the same
// parameters, so they cannot disagree. The mode is fixed to "single", the only one the sender
// accepts.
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

}  // namespace

std::string normalize_marker_label(std::string_view text) {
  return ops_runtime::api::truncate_chars(text, "", 32);
}

// The arguments are taken by value because the coroutine may still run after the caller's own
// objects are gone. `events` is a bare pointer, so its sink must live until the coroutine ends;
// null means no events.
asio::awaitable<std::expected<std::string, std::string>> send_tracked_marker_async(
    MarkerSendArgs args, LiveOpsState ops, base::EventSink* events) {
  const std::string& mode = args.target_mode;
  // Two checks, so that a misspelt mode and a known one that cannot be delivered reliably get
  // different messages.
  if (mode != "single" && mode != "group" && mode != "all")
    co_return std::unexpected("target_mode must be one of: single|group|all");
  if (mode != "single")
    co_return std::unexpected("reliable marker delivery requires target_mode=single");
  const std::string label = normalize_marker_label(args.label);
  if (label.empty()) co_return std::unexpected("label is empty after normalization");
  if (!args.device_ids || args.device_ids->empty())
    co_return std::unexpected("single target requires one device id");
  const std::uint16_t device = args.device_ids->front();
  const std::uint8_t group = args.group_id.value_or(0);
  const std::string sent_by = args.sent_by.value_or("desktop");
  // The caller chooses the id; it is stored, sent and later compared with the reply.
  if (!args.marker_id || *args.marker_id == 0)
    co_return std::unexpected("reliable marker delivery requires a non-zero marker_id");
  const std::uint32_t marker_id = *args.marker_id;
  const std::string request =
      request_text(device, group, label, args.marker_code, marker_id, sent_by);

  // One time stamp serves the marker row, the delivery row and the activity record, so they can be
  // matched.
  const std::int64_t t = ops_runtime::now_ms();
  std::int64_t session_id = 0;
  {
    // The read lock covers only this copy and is not held over the store writes or the network
    // wait.
    auto state = co_await ops.runtime->async_read();
    session_id = state->session.id;
  }
  auto conn = ops_store::open_store(ops.store_path);
  if (!conn) co_return std::unexpected(conn.error().message);
  // Both rows are written before the datagram leaves, so a marker that the gateway admits is on
  // record even if its reply is lost.
  ops_store::MarkerEvent marker{marker_id, session_id,       t,     t,       "single",
                                1,         args.marker_code, label, sent_by, "pending"};
  if (auto r = ops_store::insert_marker_event(*conn, marker); !r)
    co_return std::unexpected(r.error().message);
  if (auto r = ops_store::record_marker_delivery_sent(*conn, marker_id, device, 0, t); !r)
    co_return std::unexpected(r.error().message);

  std::string gateway_ip = ops.gateway_send.direct_gateway_ipv4;
  // The cached adapter's gateway address, when there is one, takes precedence over the configured
  // one.
  if (auto adapter = cached_direct_link_adapter(ops)) gateway_ip = adapter->gateway_ipv4;
  const std::string dest_text = gateway_ip + ":" + std::to_string(kMarkerPort);
  Exchange ex;
  boost::system::error_code ec;
  // Takes only a dotted IPv4 literal; a host name is not looked up and ends as a missing reply.
  const auto ip = asio::ip::make_address_v4(gateway_ip, ec);
  if (ec) {
    ex.last_error = dest_text + ": invalid IPv4 address";
  } else {
    auto r = co_await exchange(udp::endpoint(ip, kMarkerPort), dest_text, request);
    if (!r) co_return std::unexpected(r.error());
    ex = std::move(*r);
  }
  // A bad address, a failed send, a time-out and an empty datagram all end here, told apart by the
  // text in brackets, which is empty for the last.
  if (!ex.reply)
    co_return std::unexpected("gateway marker request timed out waiting for admission reply (" +
                              ex.last_error + ")");
  auto reply = json::parse(ex.reply->bytes);
  if (!reply)
    co_return std::unexpected("gateway marker response was not valid JSON: " +
                              reply.error().text());
  const json::Value* status = reply->find("status");
  // A missing or non-text status becomes "unknown" and is refused just below.
  const std::string status_text =
      status != nullptr && status->is_string() ? status->as_string() : std::string("unknown");
  if (status_text != "sent")
    co_return std::unexpected("gateway marker request failed: " + status_text);
  const json::Value* id = reply->find("marker_id");
  // Checked before the comparison, so a negative, fractional or text id, or one beyond 32 bits
  // such as 4294967296, is reported as invalid and not as a mismatch.
  if (id == nullptr || id->kind() != json::Kind::Unsigned ||
      id->as_unsigned() > std::numeric_limits<std::uint32_t>::max())
    co_return std::unexpected("gateway marker response did not include a valid marker_id");
  // A "sent" for some other marker does not count as admission of this one.
  if (id->as_unsigned() != marker_id)
    co_return std::unexpected("gateway marker_id mismatch: requested " + std::to_string(marker_id) +
                              ", received " + std::to_string(id->as_unsigned()));

  {
    // Taken only after the reply has passed all checks, so the timeline has no entry for a refused
    // marker. The block ends the lock before the events go out.
    auto state = co_await ops.runtime->async_write();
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
  if (auto logger = ops_runtime::FileActivityLogger::new_arc())
    logger->record({ops_runtime::activity::MarkerSent{device, args.marker_code,
                                                      std::to_string(marker_id), t}});

  // `gateway_addr` is where the reply came from and `gateway_target` where the request went; their
  // ports may differ.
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
  co_return out;
}

std::expected<std::string, std::string> send_tracked_marker(const MarkerSendArgs& args,
                                                            const LiveOpsState& ops,
                                                            base::EventSink* events) {
  asio::io_context io;
  auto done = asio::co_spawn(io, send_tracked_marker_async(args, ops, events), asio::use_future);
  // Must come before get(): nothing else drives this loop, so waiting on the future first would
  // block for ever. run() returns once the coroutine has finished, and get() then hands over its
  // result or rethrows its exception.
  io.run();
  return done.get();
}

void register_marker_commands(Dispatcher& d, const LiveCommandEnv& env) {
  // The body ends here; the coroutine answers once the gateway has replied or the wait ended.
  d.register_live_pooled<MarkerSendArgs>(env, [events = env.events](MarkerSendArgs args,
                                                                    LiveOpsState ops) {
    // The sink is looked up when the command runs, not at registration.
    return send_tracked_marker_async(std::move(args), std::move(ops), events ? events() : nullptr);
  });
  d.register_live<cmd::GetMarkerHistory>(
      env, [](CommandMessage m, cmd::SessionScope a, LiveOpsState ops) {
        answer_store_rows(ops, m, [&a](const ops_store::Connection& conn) {
          return ops_store::list_marker_events(conn, a.session_id);
        });
      });
  // Looks up by marker id, where the history above goes by session.
  d.register_live<cmd::GetMarkerDelivery>(
      env, [](CommandMessage m, cmd::GetMarkerDelivery a, LiveOpsState ops) {
        answer_store_rows(ops, m, [&a](const ops_store::Connection& conn) {
          return ops_store::list_marker_deliveries(conn, a.marker_id);
        });
      });
}

}  // namespace tzor::studio
