#pragma once
// The impedance and respiration support worker: the respiration candidate and its four files,
// the impedance derivative's alias and the physical-unit files of SCL, P_sc and T_sc, each step
// timed. The first failed write ends it; files already written stay.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/managed/support/support_workers.hpp"
#include "tzor/api/worker_error.hpp"

namespace tzor::api::managed::support {

// DZRESP.bin, FILTDZ.bin, TicksARed.bin and respiration_cutoff_trace.json; nothing without a
// candidate.
std::expected<void, WorkerError> write_respiration_artifacts(
    const std::filesystem::path& staging,
    const std::optional<ManagedRespirationCandidate>& candidate, std::vector<std::string>& written);

// "{alias}.bin" as a hard link to (else a copy of) the staged "{name}.bin"; nothing when the
// channel is missing.
std::expected<void, WorkerError> write_i32_alias(const std::filesystem::path& staging,
                                                 const ecg::ChannelMap& channels,
                                                 std::string_view name, std::string_view alias,
                                                 std::vector<std::string>& written);

// The channel's physical values as a double sample file; nothing when the channel is missing.
std::expected<void, WorkerError> write_f64_alias(const std::filesystem::path& staging,
                                                 const ecg::ChannelMap& channels,
                                                 std::string_view name, std::string_view alias_file,
                                                 std::vector<std::string>& written);

std::expected<IcgRespSupportOutcome, WorkerError> icg_resp_support_worker(const SupportInputs& in);

}  // namespace tzor::api::managed::support
