#pragma once
// The session export: the packets CSV, the session JSON and a metadata document in
// "quenfold_ops_exports" under Downloads, else Documents, else the store's folder, else ".".
#include <expected>
#include <filesystem>
#include <string>

#include <tzor/base/event_sink.hpp>

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"
#include "platform/known_folders.hpp"

namespace tzor::studio {

inline constexpr const char* kExportFolderName = "quenfold_ops_exports";

// The base folder of the export, in the order above.
std::filesystem::path export_base_folder(const KnownFolderResolver& known,
                                         const std::string& store_path);

// Writes the three files and answers the result document's JSON text. Files written before a
// failure stay; a failure adds no timeline entry and emits nothing.
std::expected<std::string, std::string> export_current_session(const LiveOpsState& ops,
                                                               const KnownFolderResolver& known,
                                                               const std::string& app_version,
                                                               base::EventSink* events);

void register_export_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
