/*
 * Assembles the state the API server works with from the caller's runtime, store path and channels
 * plus freshly made services and caches. The channels, cache and snapshots sit behind shared
 * pointers, so copies of the state refer to the same objects.
 */
#include "api_server/datagram_send.hpp"
#include "api_server/device_list.hpp"
#include "api_server/streams.hpp"
#include "participants/operations.hpp"
#include "tzor/base/event_sink.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/api_server_services.hpp"

namespace tzor::ops_runtime::api {

AppState AppState::create(SharedRuntimeState runtime, std::filesystem::path store_path,
                          TextBroadcast event_tx, TextBroadcast recording_tx,
                          std::shared_ptr<base::EventSink> app_handle, bool external) {
  AppState s;
  s.app_handle = std::move(app_handle);
  s.store_path = std::move(store_path);
  s.runtime = std::move(runtime);
  s.event_tx = std::make_shared<TextBroadcast>(std::move(event_tx));
  s.recording_tx = std::make_shared<TextBroadcast>(std::move(recording_tx));
  s.idempotency = std::make_shared<IdempotencyCache>();
  // create takes no logger argument, so a caller that wants another logger must assign it to the
  // returned state.
  s.activity_logger = std::make_shared<NoopActivityLogger>();
  s.participant_operations = participants::built_participant_operations();
  s.datagram_sender = socket_datagram_sender();
  s.control_services = built_control_services();
  s.device_list = std::make_shared<DeviceListCache>();
  s.status_snapshots = std::make_shared<StatusSnapshots>();
  s.external = external;
  return s;
}

}  // namespace tzor::ops_runtime::api
