/*
 * Writes signal parts, beats and respiration cycles as JSON documents in a folder. Each writer
 * builds the full text first, then hands it to support::write_named_document along with the
 * caller's list of written names, and returns that call's result unchanged.
 */
#include "tzor/api/managed/part_files.hpp"

#include "tzor/json/typed.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::managed {

namespace fs = std::filesystem;

namespace {
// The comma goes before each element except the first, so an empty list gives [] and two values
// give [a,b].
void append_list(std::string& out, std::span<const json::Value> list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += json::to_string(list[i]);
  }
  out += ']';
}
}  // namespace

// The text is assembled by hand, which fixes the key order as parts, improvedParts, filtered,
// chan. Only the channel needs escaping here, since the list values are serialised by
// json::to_string.
std::string signal_parts_text(const SignalPartsRecord& r) {
  std::string out = "{\"parts\":";
  append_list(out, r.parts);
  out += ",\"improvedParts\":";
  append_list(out, r.improved_parts);
  out += r.filtered ? ",\"filtered\":true,\"chan\":" : ",\"filtered\":false,\"chan\":";
  json::append_escaped(out, r.chan);
  out += '}';
  return out;
}

std::expected<void, WorkerError> write_signal_parts_json(const fs::path& folder,
                                                         std::string_view name,
                                                         const SignalPartsRecord& r,
                                                         std::vector<std::string>& written) {
  return support::write_named_document(folder, name, signal_parts_text(r), written);
}

std::expected<void, WorkerError> write_beats_json(const fs::path& folder, std::string_view name,
                                                  std::span<const ecg::ManagedEcgBeat> beats,
                                                  std::vector<std::string>& written) {
  return support::write_named_document(folder, name, ecg::beats_to_json(beats), written);
}

std::expected<void, WorkerError> write_respcycles_json(
    const fs::path& folder, std::span<const support::ManagedRespirationCycle> cycles,
    std::vector<std::string>& written) {
  // json::write is given a vector, so the span is copied first.
  const std::vector<support::ManagedRespirationCycle> list(cycles.begin(), cycles.end());
  return support::write_named_document(folder, "respcycles.json", json::write(list), written);
}

}  // namespace tzor::api::managed
