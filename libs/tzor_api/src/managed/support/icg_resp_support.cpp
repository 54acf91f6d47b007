/*
 * Writes the respiration signal files and the alias files that give existing channels a second
 * name. The worker first does everything that needs no beats, announces the finished aliases
 * through files_final, and only then blocks on in.beats. Once beats arrive, the half-finished
 * filter state is moved into finish_dz_filter and its candidate, if there is one, is written out.
 * Stage timings are adjusted so that the wait does not count as work.
 */
#include "tzor/api/managed/support/icg_resp_support.hpp"

#include <chrono>

#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/managed/support/respiration_documents.hpp"
#include "tzor/api/managed/support/respiration_filter.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::managed::support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::expected<void, WorkerError> write_respiration_artifacts(
    const fs::path& staging, const std::optional<ManagedRespirationCandidate>& candidate,
    std::vector<std::string>& written) {
  // Having no candidate is a normal outcome: nothing is written, the list stays as it was and the
  // call succeeds.
  if (!candidate) return {};
  const std::pair<std::string_view, const std::vector<std::int32_t>*> files[] = {
      {"DZRESP.bin", &candidate->values},
      {"FILTDZ.bin", &candidate->decimated_values},
      {"TicksARed.bin", &candidate->decimated_ticks}};
  for (const auto& [name, values] : files) {
    // A name joins the list only after its file was written, so the list never names a file whose
    // write failed.
    if (auto r = bundle::write_i32_be_file(staging / name, *values); !r) return r;
    written.emplace_back(name);
  }
  return support::write_named_document(staging, "respiration_cutoff_trace.json",
                                       json::write(candidate->trace), written);
}

std::expected<void, WorkerError> write_i32_alias(const fs::path& staging,
                                                 const ecg::ChannelMap& channels,
                                                 std::string_view name, std::string_view alias,
                                                 std::vector<std::string>& written) {
  // A channel the session lacks is skipped without an error, so callers can ask for aliases
  // unconditionally.
  if (!channels.contains(name)) return {};
  const std::string file = std::string(alias) + ".bin";
  // The alias is made from the channel's file in the staging folder, not from the samples in
  // memory, so that file has to be in place before this call.
  if (auto r = bundle::link_or_copy_file(staging / (std::string(name) + ".bin"), staging / file);
      !r)
    return r;
  written.push_back(file);
  return {};
}

std::expected<void, WorkerError> write_f64_alias(const fs::path& staging,
                                                 const ecg::ChannelMap& channels,
                                                 std::string_view name, std::string_view alias_file,
                                                 std::vector<std::string>& written) {
  const auto it = channels.find(name);
  if (it == channels.end()) return {};
  const auto raw = it->second.samples();
  const double slope = it->second.descriptor.slope, constant = it->second.descriptor.constant;
  // Block by block: an hour of skin conductance would otherwise be held twice over.
  if (auto r = bundle::write_f64_be_file_from(staging / alias_file, raw.size(),
                                              [&](std::size_t first, std::span<double> out) {
                                                // The writer asks for one block at a time; first is
                                                // the block's offset in the channel, so out[k]
                                                // belongs to raw[first + k]. Raw counts become
                                                // physical values here, unlike in the i32 alias,
                                                // which keeps the stored integers.
                                                for (std::size_t k = 0; k < out.size(); ++k)
                                                  out[k] = raw[first + k] * slope + constant;
                                              });
      !r)
    return r;
  written.emplace_back(alias_file);
  return {};
}

std::expected<IcgRespSupportOutcome, WorkerError> icg_resp_support_worker(const SupportInputs& in) {
  auto worker_start = Clock::now();
  IcgRespSupportOutcome out;
  // What reads no beat runs while the beats may still be looked for: the candidate's beat-free
  // stages and both kinds of alias, whose files are then final while the lead workers go on.
  // The timings keep their order and time each stage's own work; the wait is left out.
  auto started = Clock::now();
  // This half needs only ticks and channels. Its result is kept until the beats are known and then
  // moved into finish_dz_filter, so it must not be used after that.
  std::optional<DzFilterStart> start = start_dz_filter(in.ticks, in.channels);
  const auto start_took = Clock::now() - started;

  std::vector<std::string> aliases;
  started = Clock::now();
  if (auto r = write_i32_alias(in.staging, in.channels, "DZDT", "FILTDZDT", aliases); !r)
    return std::unexpected(std::move(r.error()));
  const auto i32_took = Clock::now() - started;

  started = Clock::now();
  for (const auto& [name, file] :
       {std::pair<std::string_view, std::string_view>{"SCL", "FILTSCL.dbin"},
        {"P_sc", "FILTP_sc.dbin"},
        {"T_sc", "FILTT_sc.dbin"}})
    if (auto r = write_f64_alias(in.staging, in.channels, name, file, aliases); !r)
      return std::unexpected(std::move(r.error()));
  const auto f64_took = Clock::now() - started;
  // The callback is optional. It has to run before the wait below, or whoever consumes the aliases
  // would be held up by the beat search too. From here on these files must not be changed.
  if (in.files_final) in.files_final(aliases);

  const auto waited_from = Clock::now();
  // Blocks until the beat search has an answer. With no beats the worker fails, even though the
  // aliases have already been announced.
  const auto beats = in.beats.wait();
  if (!beats) return std::unexpected(WorkerError::plain("no authoritative beats were chosen"));
  // Pushing the start forward by the length of the wait removes it from the total. With a start at
  // 0 s, a wait from 2 s to 7 s and an end at 8 s, the start becomes 5 s and the total reads 3 s.
  worker_start += Clock::now() - waited_from;
  started = Clock::now();
  out.candidate = finish_dz_filter(std::move(start), *beats);
  // The start is backdated by the time the first half took, so one entry covers both halves. If
  // that half took 2 s and this one began at 10 s, the stage counts from 8 s.
  bundle::push_stage_timing(out.timings, "managed.support.respiration_signal",
                            started - start_took);

  started = Clock::now();
  if (auto r = write_respiration_artifacts(in.staging, out.candidate, out.written); !r)
    return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(out.timings, "managed.support.respiration_artifact_write", started);

  const auto now = Clock::now();
  // Both alias stages ended long ago, so each gets a made-up start that lies its own duration
  // before the present.
  bundle::push_stage_timing(out.timings, "managed.support.icg_i32_aliases", now - i32_took);
  bundle::push_stage_timing(out.timings, "managed.support.icg_f64_aliases", now - f64_took);
  // Aliases go after the respiration files although they were written first, so the order of the
  // list does not follow the order of the work.
  out.written.insert(out.written.end(), aliases.begin(), aliases.end());
  bundle::push_stage_timing(out.timings, "managed.support.icg_resp_aliases", worker_start);
  return out;
}

}  // namespace tzor::api::managed::support
