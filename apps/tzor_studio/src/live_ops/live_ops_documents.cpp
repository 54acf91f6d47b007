/*
 * Ties the members of the two mock-runtime input records to the camelCase keys that the web UI
 * sends. Both records hand out a reference to one shared descriptor, and the snapshot's list is
 * made of device records, so reading a snapshot relies on both tables.
 */
#include "live_ops/live_ops_documents.hpp"

namespace tzor::studio {

const json::Doc<MockRuntimeDeviceInput>& MockRuntimeDeviceInput::json_doc() {
  using namespace tzor::json;
  using T = MockRuntimeDeviceInput;
  // Built on the first call and shared from then on; C++ makes that first construction
  // thread-safe. A key changed here no longer matches what the web UI sends, while a member can be
  // renamed freely.
  static const Doc<T> d("MockRuntimeDeviceInput",
                        {
                            field<&T::device_id>("deviceId"),
                            field<&T::alias>("alias"),
                            field<&T::last_seen_ms>("lastSeenMs"),
                            field<&T::hr_bpm>("hrBpm"),
                            field<&T::rr_ms>("rrMs"),
                            field<&T::hr_confidence>("hrConfidence"),
                            field<&T::contact_quality>("contactQuality"),
                            field<&T::hr_valid>("hrValid"),
                            field<&T::hr_held>("hrHeld"),
                            field<&T::hr_source>("hrSource"),
                            field<&T::quality>("quality"),
                            field<&T::motion>("motion"),
                            field<&T::motion_activity>("motionActivity"),
                            field<&T::motion_cadence>("motionCadence"),
                            field<&T::anomaly_pct>("anomalyPct"),
                            field<&T::battery>("battery"),
                            field<&T::flags>("flags"),
                            field<&T::electrode_detached>("electrodeDetached"),
                        });
  return d;
}

const json::Doc<MockRuntimeSnapshotInput>& MockRuntimeSnapshotInput::json_doc() {
  using namespace tzor::json;
  using T = MockRuntimeSnapshotInput;
  // `devices` is a plain vector with no way to record an absent key, so it is marked defaulted;
  // `gatewayId` has an optional for that.
  static const Doc<T> d("MockRuntimeSnapshotInput", {
                                                        field<&T::enabled>("enabled"),
                                                        field<&T::gateway_id>("gatewayId"),
                                                        field<&T::devices>("devices").defaulted(),
                                                    });
  return d;
}

}  // namespace tzor::studio
