#pragma once
// The live state as live operations start it: the stored device aliases, the participants'
// live states and the roster, read from the operations store.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tzor/ops_runtime/config.hpp"
#include "tzor/ops_runtime/state.hpp"
#include "tzor/ops_runtime/types.hpp"
#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/roster.hpp"

namespace tzor::ops_runtime {

// The operations store's file in the application data folder.
std::string store_path_in(const std::filesystem::path& app_data_dir);

// Opens the store (creating and migrating its schema) and reads the device aliases; either
// failing fails the load with the store's text. Then the participants and the roster on a
// second connection, where a failure only degrades: it is logged and that part stays empty.
// The lines go to the start-up log's target, "tzor_studio::live_ops".
std::expected<SharedRuntimeState, std::string> load_runtime_state(const std::string& store_path,
                                                                  RuntimeConfig config);

// The same load in two steps, so the start can read the store beside its other start-up work
// and still log in the same order: the reading logs nothing and touches no state; the second
// step builds the state from what was read and logs what the load logs.
struct StoredStartState {
  std::string open_error;  // the open or the alias read failed; the load fails with this text
  std::unordered_map<std::uint16_t, std::string> aliases;
  std::expected<std::vector<ops_store::ParticipantRow>, ops_store::StoreError> participants;
  // Read only when the participants were.
  std::optional<
      std::expected<std::vector<ops_store::ParticipantRecord>, ops_store::ParticipantRecordError>>
      records;
};
StoredStartState read_stored_start_state(const std::string& store_path);
std::expected<SharedRuntimeState, std::string> runtime_state_from_store(
    StoredStartState stored, const std::string& store_path, RuntimeConfig config);

// A stored participant row as a live participant state: absent documents become {}, notes that
// do not read are dropped, the phase follows the stage, and a wearer without an assignment time
// is assigned at `now`.
IngressParticipantState participant_state(ops_store::ParticipantRow row, std::int64_t now);
// A roster record without its study information.
Participant participant_from_record(const ops_store::ParticipantRecord& record);

}  // namespace tzor::ops_runtime
