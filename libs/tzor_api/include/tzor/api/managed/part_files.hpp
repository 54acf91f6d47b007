/*
 * Writes signal parts, beats and respiration cycles into a folder the caller names. The three
 * writers share one shape: input is borrowed as views, failure comes back as a WorkerError, and
 * the caller owns the `written` list, which can be handed from one call to the next.
 */
#pragma once
// The legacy-shaped signal-part, beat and respiration cycle files of a managed bundle.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/ecg/beat_detection.hpp"
#include "tzor/api/managed/support/respiration_documents.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::managed {

// Owns only the flag: the arrays behind both spans and the characters behind `chan` must outlive
// the record's last use.
struct SignalPartsRecord {
  std::span<const json::Value> parts;
  std::span<const json::Value> improved_parts;
  // Positional initialisers follow this order, `chan` before `filtered`, which is the reverse of
  // the text's key order.
  std::string_view chan;
  bool filtered = false;
};

// {"parts","improvedParts","filtered","chan"} in that order.
std::string signal_parts_text(const SignalPartsRecord& r);

std::expected<void, WorkerError> write_signal_parts_json(const std::filesystem::path& folder,
                                                         std::string_view name,
                                                         const SignalPartsRecord& r,
                                                         std::vector<std::string>& written);

std::expected<void, WorkerError> write_beats_json(const std::filesystem::path& folder,
                                                  std::string_view name,
                                                  std::span<const ecg::ManagedEcgBeat> beats,
                                                  std::vector<std::string>& written);

// Takes no name, unlike the two writers above, so a caller chooses only the folder.
std::expected<void, WorkerError> write_respcycles_json(
    const std::filesystem::path& folder, std::span<const support::ManagedRespirationCycle> cycles,
    std::vector<std::string>& written);

}  // namespace tzor::api::managed
