#pragma once
// Participant identities in logs: a peppered SHA-256 digest instead of the text, while the
// switch TZO_LOG_HASH_PARTICIPANT_ID is on (read at every call).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/json/value.hpp"

namespace tzor::ops_runtime {

inline constexpr std::size_t kPepperLength = 17;
inline constexpr std::string_view kHashSwitchVariable = "TZO_LOG_HASH_PARTICIPANT_ID";
// Overrides the stored pepper when set to 17 printable ASCII characters.
inline constexpr std::string_view kPepperVariable = "TZOR_LOG_HASH_PEPPER";
inline constexpr std::string_view kPepperFileName = "log_hash_pepper";
// Names the program's folder under the user's application data folder.
inline constexpr std::string_view kAppIdentifier = "studio.tzor.desktop";

// On only for "1" or "true" in any ASCII case, untrimmed.
bool hash_switch_on();

// Lower-case hex SHA-256 of pepper || text; computes whatever the switch.
std::string hash_participant_id(std::string_view text, std::string_view pepper);

// The digest when the switch is on, else nullopt. Uses the installation's pepper.
std::optional<std::string> participant_id_for_log(std::string_view text);

// With the switch on, replaces every string under a key exactly "participant_id" (not walking
// into a non-string under that key). Off: leaves the value as it is.
void redact_participant_ids_in_json(json::Value& value);

// base::application_data_dir(kAppIdentifier).
std::optional<std::filesystem::path> default_app_data_dir();

// The pepper of this installation: kPepperVariable when it holds 17 printable ASCII characters;
// else the pepper file in `dir`, created on first use with 17 random printable characters and
// user-only permissions. When the file can be neither read nor written, a random pepper held
// for the process. Never logged.
std::string load_or_create_pepper(const std::filesystem::path& dir);

// The process-wide pepper used by participant_id_for_log and redact_participant_ids_in_json:
// the installed one, else loaded once from default_app_data_dir().
std::string process_pepper();
// Installs a pepper for the process (tests, or a bootstrap that resolved the folder itself).
void set_process_pepper(std::string pepper);

}  // namespace tzor::ops_runtime
