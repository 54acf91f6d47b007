#pragma once
// The two UDP listeners of the live runtime: every datagram becomes exactly one IngestMessage on
// the bounded ingest channel, whose only receiver is the processor.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "tzor/base/channel.hpp"
#include "tzor/ops_protocol/datagram.hpp"
#include "tzor/ops_protocol/ingest_message.hpp"

namespace tzor::ops_runtime {

using ops_protocol::IngestMessage;
using IngestSender = base::Sender<IngestMessage>;
using IngestReceiver = base::Receiver<IngestMessage>;
using IngestChannel = base::Channel<IngestMessage>;

inline constexpr std::size_t kIngestChannelCapacity = 2048;
inline constexpr std::size_t kDatagramBufferSize = ops_protocol::kDatagramDecodeLimit;
inline constexpr const char* kIngestLogTarget = "tzor_ops_runtime::ingest";

IngestChannel make_ingest_channel();

// A bind or receive failure of a listener; the text is the socket layer's message.
struct ListenerError {
  std::string message;
};

struct ListenerOptions {
  // Called once the socket is bound, with the port actually bound (tests bind port 0).
  std::function<void(std::uint16_t port)> on_bound;
};

// Runs on the calling coroutine's executor, which should be a thread of its own: a full channel
// blocks that thread until the processor makes room. Runs until the channel closes (normal end,
// after the ERROR line "udp listener stopped") or binding/receiving fails.
boost::asio::awaitable<std::expected<void, ListenerError>> run_udp_listener(
    std::string bind, IngestSender sender, ListenerOptions options = {});
// The same for the live ECG port: no JSON, no classification, no per-datagram log.
boost::asio::awaitable<std::expected<void, ListenerError>> run_live_ecg_listener(
    std::string bind, IngestSender sender, ListenerOptions options = {});

// The ingest listener's step per datagram: ops_protocol::decode_datagram, then the thinned
// diagnostic lines of the binary summaries and the parse errors. The live ECG listener takes
// ops_protocol::decode_live_ecg_datagram as it is.
IngestMessage decode_ingest_datagram(std::span<const std::uint8_t> bytes, std::string source,
                                     std::int64_t now_ms);

// "a.b.c.d:port" or "[v6]:port".
std::string endpoint_text(const std::string& address, bool is_v6, std::uint16_t port);

}  // namespace tzor::ops_runtime
