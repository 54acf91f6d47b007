#pragma once
// The files of fixed kinds in each participant's folder under the current log root, and the
// one-write append that the session and roster logs share.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <tzor/json/value.hpp>

namespace tzor::studio {

// True when the text names exactly one folder: not empty, not "." or "..", and without "/",
// "\\", ":" or NUL (the system would cut the name at a NUL).
bool is_single_folder_name(std::string_view name);

// The folder named by the trimmed id. Answers the written file's path.
std::expected<std::string, std::string> write_participant_file_by_participant_id(
    std::string_view participant_id, std::string_view kind, const json::Value& body);
// The folder named by the device id in decimal.
std::expected<std::string, std::string> write_participant_file(std::uint16_t device_id,
                                                               std::string_view kind,
                                                               const json::Value& body);

// Opens for appending (created when missing), writes `bytes` in one write, closes; the error
// texts "open {path}: {e}" and "write {path}: {e}".
std::expected<void, std::string> append_in_one_write(const std::filesystem::path& path,
                                                     std::string_view bytes);

}  // namespace tzor::studio
