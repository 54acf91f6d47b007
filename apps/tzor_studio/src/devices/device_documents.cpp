#include "devices/device_documents.hpp"

namespace tzor::studio {

using namespace tzor::json;

const Doc<DeviceTimeSetRequest>& DeviceTimeSetRequest::json_doc() {
  using T = DeviceTimeSetRequest;
  static const Doc<T> d("DeviceTimeSetRequest",
                        {
                            field<&T::epoch>("epoch"),
                            field<&T::epoch_ms>("epoch_ms"),
                            field<&T::tz_offset_minutes>("tz_offset_minutes"),
                            field<&T::confirm>("confirm"),
                            field<&T::idempotency_key>("idempotency_key"),
                        });
  return d;
}

const Doc<GatewayTimeSetRequest>& GatewayTimeSetRequest::json_doc() {
  using T = GatewayTimeSetRequest;
  static const Doc<T> d("GatewayTimeSetRequest",
                        {
                            field<&T::epoch>("epoch"),
                            field<&T::tz_offset_minutes>("tz_offset_minutes"),
                            field<&T::confirm>("confirm"),
                        });
  return d;
}

const Doc<DeviceTimeSetResponse>& DeviceTimeSetResponse::json_doc() {
  using T = DeviceTimeSetResponse;
  static const Doc<T> d("DeviceTimeSetResponse",
                        {
                            field<&T::ok>("ok"),
                            field<&T::command>("command"),
                            field<&T::device_id>("device_id"),
                            field<&T::epoch>("epoch"),
                            field<&T::epoch_ms>("epoch_ms"),
                            field<&T::tz_offset_minutes>("tz_offset_minutes"),
                            field<&T::tz_offset_15min>("tz_offset_15min"),
                            field<&T::trust_tier>("trust_tier"),
                            field<&T::confirm>("confirm"),
                            field<&T::idempotency_key>("idempotency_key"),
                            field<&T::idempotent_replay>("idempotent_replay"),
                            field<&T::bridge_mode>("bridge_mode"),
                            field<&T::command_text>("command_text"),
                            field<&T::transport>("transport"),
                            field<&T::frame_len_bytes>("frame_len_bytes"),
                            field<&T::payload_len_bytes>("payload_len_bytes"),
                            field<&T::warnings>("warnings").defaulted(),
                            field<&T::client>("client"),
                            field<&T::source>("source"),
                            field<&T::ts_ms>("ts_ms"),
                        });
  return d;
}

const Doc<GatewayTimeSetResponse>& GatewayTimeSetResponse::json_doc() {
  using T = GatewayTimeSetResponse;
  static const Doc<T> d("GatewayTimeSetResponse",
                        {
                            field<&T::ok>("ok"),
                            field<&T::command>("command"),
                            field<&T::gateway_id>("gateway_id"),
                            field<&T::epoch>("epoch"),
                            field<&T::tz_offset_minutes>("tz_offset_minutes"),
                            field<&T::trust_tier>("trust_tier"),
                            field<&T::source>("source"),
                            field<&T::warnings>("warnings").defaulted(),
                            field<&T::ts_ms>("ts_ms"),
                        });
  return d;
}

namespace {
template <class T>
std::expected<T, std::string> read_answer(std::string_view body) {
  auto r = json::read<T>(body, {.max_depth = 127});
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}
}  // namespace

std::expected<DeviceTimeSetResponse, std::string> read_device_time_set_response(
    std::string_view body) {
  return read_answer<DeviceTimeSetResponse>(body);
}

std::expected<GatewayTimeSetResponse, std::string> read_gateway_time_set_response(
    std::string_view body) {
  return read_answer<GatewayTimeSetResponse>(body);
}

const Doc<LocalNetworkConfigPatch>& LocalNetworkConfigPatch::json_doc() {
  using T = LocalNetworkConfigPatch;
  static const Doc<T> d("LocalNetworkConfigPatch", {field<&T::api_hostname>("apiHostname")});
  return d;
}

}  // namespace tzor::studio
