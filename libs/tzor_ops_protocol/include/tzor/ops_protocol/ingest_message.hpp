#pragma once
// One item of the ingest channel: a decoded datagram, owning its record.

#include <cstddef>
#include <string>
#include <variant>

#include "tzor/json/value.hpp"
#include "tzor/ops_protocol/frames.hpp"

namespace tzor::ops_protocol {

namespace ingest {
struct Packet {
  DevicePacket packet;
  std::size_t raw_len = 0;
  friend bool operator==(const Packet&, const Packet&) = default;
};
struct GatewayStatus {
  GatewayStatusFrame frame;
  friend bool operator==(const GatewayStatus&, const GatewayStatus&) = default;
};
struct Capability {
  CapabilityFrame frame;
  friend bool operator==(const Capability&, const Capability&) = default;
};
struct ProtocolStatus {
  ProtocolStatusFrame frame;
  friend bool operator==(const ProtocolStatus&, const ProtocolStatus&) = default;
};
struct DeviceName {
  DeviceNameFrame frame;
  friend bool operator==(const DeviceName&, const DeviceName&) = default;
};
struct Imu {
  ImuFrame frame;
  friend bool operator==(const Imu&, const Imu&) = default;
};
struct BeatEvent {
  BeatEventFrame frame;
  friend bool operator==(const BeatEvent&, const BeatEvent&) = default;
};
struct RespSummary {
  RespSummaryFrame frame;
  friend bool operator==(const RespSummary&, const RespSummary&) = default;
};
struct RespZFeature {
  RespZFeatureFrame frame;
  friend bool operator==(const RespZFeature&, const RespZFeature&) = default;
};
// The whole status object; its keys are sorted like every Value object.
struct GatewayCommandStatus {
  json::Value object;
  friend bool operator==(const GatewayCommandStatus&, const GatewayCommandStatus&) = default;
};
struct GatewayConfigStatus {
  json::Value object;
  friend bool operator==(const GatewayConfigStatus&, const GatewayConfigStatus&) = default;
};
struct ParseError {
  std::string source;
  std::size_t raw_len = 0;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};
struct LiveEcg {
  LiveEcgFrame frame;
  std::size_t raw_len = 0;
  friend bool operator==(const LiveEcg&, const LiveEcg&) = default;
};
struct LiveEcgParseError {
  std::string source;
  std::size_t raw_len = 0;
  friend bool operator==(const LiveEcgParseError&, const LiveEcgParseError&) = default;
};
}  // namespace ingest

// The alternatives in this order; index() is the variant number.
using IngestMessage =
    std::variant<ingest::Packet, ingest::GatewayStatus, ingest::Capability, ingest::ProtocolStatus,
                 ingest::DeviceName, ingest::Imu, ingest::BeatEvent, ingest::RespSummary,
                 ingest::RespZFeature, ingest::GatewayCommandStatus, ingest::GatewayConfigStatus,
                 ingest::ParseError, ingest::LiveEcg, ingest::LiveEcgParseError>;

}  // namespace tzor::ops_protocol
