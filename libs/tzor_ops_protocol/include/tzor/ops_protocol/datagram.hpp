#pragma once
// What one datagram of a listening port is: exactly one IngestMessage, never none, never two.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tzor/ops_protocol/ingest_message.hpp"

namespace tzor::ops_protocol {

// Only the first bytes of a longer datagram are decoded, as a receive buffer of this size would
// have cut them; the message's raw length is then this limit.
inline constexpr std::size_t kDatagramDecodeLimit = 2048;

// Which decoder took the datagram. The listener counts and logs by it: a Packet from a JSON
// "gateway_telemetry" is a Json decision, not a Summary one.
enum class DatagramRoad : std::uint8_t {
  Json,        // an accepted JSON object
  Magic,       // a binary frame chosen by classify_frame
  Summary,     // a binary core summary or envelope: an ingest::Packet
  Status,      // a binary gateway status: an ingest::GatewayStatus
  ParseError,  // nothing took it: an ingest::ParseError
};

struct DecodedDatagram {
  IngestMessage message;
  DatagramRoad road = DatagramRoad::ParseError;
};

// The ingest port: JSON first, then the magic kinds, then the core summary, then the gateway
// status; a datagram none of them takes is a ParseError. Pure: no log, no state.
DecodedDatagram decode_datagram(std::span<const std::uint8_t> bytes, std::string source,
                                std::int64_t rx_ms);

// The live ECG port: a bare or enveloped live ECG frame, else a LiveEcgParseError.
IngestMessage decode_live_ecg_datagram(std::span<const std::uint8_t> bytes, std::string source,
                                       std::int64_t rx_ms);

}  // namespace tzor::ops_protocol
