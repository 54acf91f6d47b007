#pragma once
// The eight legacy metadata documents of the open bundle, and the whole-file write they share.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/decode/channels.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::bundle {

inline constexpr std::string_view kMetadataDocumentNames[] = {
    "header.json",   "channels.json", "events.json", "statics.json",
    "settings.json", "others.json",   "starts.json", "summaries.json"};

// The session path's stem, else "session".
std::string session_name_from_path(std::string_view session_path);

// The twelve header members; looked-up members take the first key holding a JSON string.
json::Value build_header_document(const json::Value* file_header, std::string_view session_path,
                                  std::uint64_t channel_count, std::int64_t start_us);

json::Value channel_entry(const decode::BundleChannelDescriptor& d);
json::Value starts_document(std::int64_t first_tick, std::int64_t start_us);
json::Value summaries_document(std::int64_t last_tick, std::int64_t end_us);

struct MetadataDocuments {
  json::Value header;
  std::vector<json::Value> channels;
  std::vector<json::Value> events;
  std::int64_t first_tick = 0, last_tick = 0;
  std::int64_t start_us = 0, end_us = 0;
};

// Writes the eight documents into the folder in their fixed order; the first failure is
// "writing {path}".
std::expected<void, WorkerError> write_metadata_documents(const std::filesystem::path& folder,
                                                          const MetadataDocuments& docs);

// Creates or replaces the file with the bytes in one go; "writing {path}" on failure.
std::expected<void, WorkerError> write_document_file(const std::filesystem::path& path,
                                                     std::string_view bytes);

}  // namespace tzor::api::bundle
