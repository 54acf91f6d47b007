#include "tzor/api/export_bundle/plain_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "tzor/api/bundle_io/event_entries.hpp"
#include "tzor/api/bundle_io/sample_files.hpp"
#include "tzor/api/bundle_io/utilities.hpp"
#include "tzor/api/expected_families.hpp"
#include "tzor/api/export_bundle/cache_state_builder.hpp"
#include "tzor/api/export_bundle/catalogue.hpp"
#include "tzor/api/export_bundle/metadata.hpp"
#include "tzor/api/export_bundle/publish.hpp"
#include "tzor/api/export_bundle/tick_grid.hpp"
#include "tzor/api/export_bundle/validation.hpp"
#include "tzor/api/progress.hpp"

namespace tzor::api::export_bundle {

namespace fs = std::filesystem;
using adapter_core::Sample;
using namespace std::string_view_literals;

namespace {

constexpr std::array kEcg{"ecg_primary_raw"sv, "ch4"sv};
constexpr std::array kV2{"ecg_alt_raw"sv, "ch2"sv};
constexpr std::array kZ0{"v_source_raw"sv, "ch3"sv};
constexpr std::array kBat{"BAT"sv, "battery_raw"sv};
constexpr std::array kMxr{"MXR"sv, "accel_x"sv};
constexpr std::array kMyr{"MYR"sv, "accel_y"sv};
constexpr std::array kMzr{"MZR"sv, "accel_z"sv};
constexpr std::array kMagX{"magX"sv, "mag_x"sv};
constexpr std::array kMagY{"magY"sv, "mag_y"sv};
constexpr std::array kMagZ{"magZ"sv, "mag_z"sv};
constexpr std::array kGx{"GyroX"sv, "gyro_x"sv};
constexpr std::array kGy{"GyroY"sv, "gyro_y"sv};
constexpr std::array kGz{"GyroZ"sv, "gyro_z"sv};
constexpr std::array kPsc{"P_sc"sv};
constexpr std::array kTsc{"T_sc"sv};
constexpr std::array kAux{"motion_aux_raw"sv};
constexpr std::array kEda{"eda_raw"sv, "sig_raw"sv};
constexpr std::array kSig{"sig_raw"sv};
constexpr std::array kRef{"ref_raw"sv};
constexpr std::array kV3{"ecg_primary_raw"sv, "ch4"sv, "ecg_alt_raw"sv, "ch2"sv};
constexpr std::array kAccel{"MXR"sv, "accel_x"sv, "MYR"sv, "accel_y"sv, "MZR"sv, "accel_z"sv};

BundleChannelDescriptor row(std::string_view name, std::span<const std::string_view> sources,
                            std::string_view unit, std::string_view tick, double slope = 1.0,
                            double constant = 0.0,
                            ChannelDerivation d = ChannelDerivation::Direct) {
  BundleChannelDescriptor out;
  out.name = name;
  out.source_names = sources;
  out.unit = unit;
  out.tick_file = tick;
  out.slope = slope;
  out.constant = constant;
  out.derivation = d;
  return out;
}

// Ω is U+03A9, µ the micro sign U+00B5, ° U+00B0.
constexpr std::string_view kOhm = "\u03A9";
constexpr std::string_view kOhmPerS = "\u03A9/s";
constexpr std::string_view kMicroS = "\u00B5S";
constexpr std::string_view kKiloOhm = "k\u03A9";
constexpr std::string_view kCelsius = "\u00B0C";

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, m] : members) v.as_object().insert_or_assign(k, m);
  return v;
}

json::Value texts(const auto& list) {
  json::Value a = json::Value::array();
  for (const auto& s : list) a.as_array().push_back(json::Value(std::string_view(s)));
  return a;
}

}  // namespace

std::optional<BundleChannelDescriptor> plain_channel_for_key(std::string_view key) {
  if (key == "ch4" || key == "ecg_primary_raw") return row("ECG", kEcg, "V", "TicksA", kLeadSlope);
  if (key == "ch2" || key == "ecg_alt_raw") return row("V2ecg", kV2, "V", "TicksA", kLeadSlope);
  if (key == "ch3" || key == "v_source_raw")
    return row("Z0", kZ0, kOhm, "TicksA", kImpedanceSlope, kImpedanceConstant);
  if (key == "BAT" || key == "battery_raw") return row("BAT", kBat, "V", "TicksB");
  if (key == "MXR" || key == "accel_x") return row("MXR", kMxr, "g", "TicksM");
  if (key == "MYR" || key == "accel_y") return row("MYR", kMyr, "g", "TicksM");
  if (key == "MZR" || key == "accel_z") return row("MZR", kMzr, "g", "TicksM");
  if (key == "magX" || key == "mag_x") return row("magX", kMagX, "uT", "TicksG");
  if (key == "magY" || key == "mag_y") return row("magY", kMagY, "uT", "TicksG");
  if (key == "magZ" || key == "mag_z") return row("magZ", kMagZ, "uT", "TicksG");
  if (key == "GyroX" || key == "gyro_x") return row("GyroX", kGx, "deg/s", "TicksM");
  if (key == "GyroY" || key == "gyro_y") return row("GyroY", kGy, "deg/s", "TicksM");
  if (key == "GyroZ" || key == "gyro_z") return row("GyroZ", kGz, "deg/s", "TicksM");
  if (key == "P_sc") return row("P_sc", kPsc, "kPa", "TicksD");
  if (key == "T_sc") return row("T_sc", kTsc, kCelsius, "TicksD");
  if (key == "motion_aux_raw") return row("MotAux", kAux, "raw", "TicksM");
  if (key == "eda_raw") return row("SCL", kEda, kMicroS, "TicksA");
  if (key == "sig_raw") return row("SCL", kSig, kMicroS, "TicksA");
  if (key == "ref_raw") return row("Visrc", kRef, kKiloOhm, "TicksA");
  return std::nullopt;
}

std::vector<std::optional<std::vector<std::int32_t>>> plain_channel_group_values(
    std::span<const BundleChannelDescriptor* const> descriptors,
    std::span<const Sample* const> records) {
  // Every value name the group reads, sorted; each record's map is walked once in key order and
  // merged against it, so a record costs one walk whatever the number of channels.
  auto read_names = [](const BundleChannelDescriptor& d) {
    const bool first_only =
        d.derivation == ChannelDerivation::Copy || d.derivation == ChannelDerivation::Derivative;
    return first_only ? d.source_names.subspan(0, 1) : d.source_names;
  };
  std::vector<std::string_view> wanted;
  for (const auto* d : descriptors)
    for (std::string_view n : read_names(*d)) wanted.push_back(n);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  auto index_of = [&](std::string_view n) {
    return static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), n) -
                                    wanted.begin());
  };
  std::vector<std::vector<std::size_t>> slots(descriptors.size());
  for (std::size_t i = 0; i < descriptors.size(); ++i)
    for (std::string_view n : read_names(*descriptors[i])) slots[i].push_back(index_of(n));

  std::vector<std::vector<std::int32_t>> out(descriptors.size());
  std::vector<std::vector<double>> raw(descriptors.size());
  std::vector<bool> alive(descriptors.size(), true);
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    if (descriptors[i]->derivation == ChannelDerivation::Derivative)
      raw[i].reserve(records.size());
    else
      out[i].reserve(records.size());
  }
  std::vector<double> value(wanted.size());
  std::vector<std::uint8_t> present(wanted.size());
  for (const Sample* s : records) {
    std::fill(present.begin(), present.end(), 0);
    std::size_t w = 0;
    for (auto it = s->values.begin(); it != s->values.end() && w < wanted.size(); ++it) {
      const std::string_view key = it->first;
      while (w < wanted.size() && wanted[w] < key) ++w;
      if (w < wanted.size() && wanted[w] == key) {
        value[w] = it->second;
        present[w] = 1;
        ++w;
      }
    }
    auto first = [&](const std::vector<std::size_t>& idx, std::size_t from,
                     std::size_t count) -> std::optional<double> {
      for (std::size_t k = from; k < from + count && k < idx.size(); ++k)
        if (present[idx[k]]) return value[idx[k]];
      return std::nullopt;
    };
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
      if (!alive[i]) continue;
      const auto& idx = slots[i];
      std::optional<double> v;
      switch (descriptors[i]->derivation) {
        case ChannelDerivation::Direct:
        case ChannelDerivation::Copy:
          v = first(idx, 0, idx.size());
          break;
        case ChannelDerivation::Difference: {
          const auto a = first(idx, 0, 2), b = first(idx, 2, 2);
          if (a && b) v = *a - *b;
          break;
        }
        case ChannelDerivation::VectorMagnitude: {
          const auto x = first(idx, 0, 2), y = first(idx, 2, 2), z = first(idx, 4, 2);
          if (x && y && z) v = std::sqrt(*x * *x + *y * *y + *z * *z);
          break;
        }
        case ChannelDerivation::Derivative:
          if (const auto x = first(idx, 0, 1))
            raw[i].push_back(*x);
          else
            alive[i] = false;
          continue;
      }
      if (v)
        out[i].push_back(float_to_sample(*v));
      else
        alive[i] = false;
    }
  }

  std::vector<std::optional<std::vector<std::int32_t>>> result(descriptors.size());
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    if (!alive[i]) continue;
    if (descriptors[i]->derivation != ChannelDerivation::Derivative) {
      result[i] = std::move(out[i]);
      continue;
    }
    // A central difference of neighbouring raw values, without division by the tick step.
    const auto& v = raw[i];
    const std::size_t n = v.size();
    std::vector<std::int32_t> d;
    d.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      double diff = 0;
      if (n > 1) {
        if (k == 0)
          diff = v[1] - v[0];
        else if (k == n - 1)
          diff = v[n - 1] - v[n - 2];
        else
          diff = v[k + 1] - v[k - 1];
      }
      d.push_back(float_to_sample(diff));
    }
    result[i] = std::move(d);
  }
  return result;
}

std::optional<std::vector<std::int32_t>> plain_channel_values(
    const BundleChannelDescriptor& d, std::span<const Sample* const> records) {
  const BundleChannelDescriptor* one[] = {&d};
  return std::move(plain_channel_group_values(one, records).front());
}

OpenBundleStageResult write_open_bundle(const PlainBundleInputs& in, FileOps& ops) {
  std::vector<const Sample*> samples;
  for (const auto& r : in.records)
    if (const auto* s = std::get_if<Sample>(&r)) samples.push_back(s);
  if (samples.empty()) return NothingWritten{};

  const fs::path live = in.session_folder / "pelxon_open";
  const fs::path staging = in.session_folder / "pelxon_open.staging";
  const auto previous = format_kvd::read_cache_state(live / format_kvd::kCacheStateFileName);
  if (auto r = bundle_io::recreate_staging_dir(staging); !r)
    return std::unexpected(std::move(r.error()));

  // Ticks per tick file.
  std::set<std::string_view> families;
  for (const Sample* s : samples) families.insert(s->family);
  auto started = progress_stage_start();
  emit_progress("pelxon_bundle_tick_materialization", "start",
                object({{"sample_streams", texts(families)}}));
  std::map<std::string, std::vector<std::int32_t>, std::less<>> ticks;
  for (const Sample* s : samples) {
    const auto tf = tick_file_for_source(s->family);
    if (!tf) continue;
    auto& list = ticks[std::string(*tf)];
    list.push_back(static_cast<std::int32_t>(std::min<std::uint64_t>(
        s->tick, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))));
  }
  {
    std::vector<std::string_view> names;
    for (const auto& [k, v] : ticks) names.push_back(k);
    emit_progress(
        "pelxon_bundle_tick_materialization", "finish",
        object({{"tick_file_count", json::Value(static_cast<std::uint64_t>(ticks.size()))},
                {"tick_files", texts(names)}}),
        started);
  }

  // Descriptors from the sample keys in byte order; the first key per channel wins.
  started = progress_stage_start();
  emit_progress(
      "pelxon_bundle_channel_materialization", "start",
      object({{"sample_count", json::Value(static_cast<std::uint64_t>(samples.size()))}}));
  std::set<std::string_view> keys;
  // A record whose keys equal the previous record's adds nothing; most records repeat theirs.
  const adapter_core::ValueMap* previous_keys = nullptr;
  auto same_keys = [](const adapter_core::ValueMap& a, const adapter_core::ValueMap& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const auto& x, const auto& y) { return x.first == y.first; });
  };
  for (const Sample* s : samples) {
    if (previous_keys && same_keys(*previous_keys, s->values)) continue;
    for (const auto& [k, v] : s->values) keys.insert(k);
    previous_keys = &s->values;
  }
  std::vector<BundleChannelDescriptor> descriptors;
  std::set<std::string_view> added;
  for (std::string_view k : keys)
    if (auto d = plain_channel_for_key(k); d && added.insert(d->name).second)
      descriptors.push_back(*d);
  {
    std::set<std::string_view> tfs;
    for (const auto& d : descriptors) tfs.insert(d.tick_file);
    emit_progress(
        "pelxon_bundle_channel_materialization", "finish",
        object({{"channel_spec_count", json::Value(static_cast<std::uint64_t>(descriptors.size()))},
                {"tick_files", texts(tfs)}}),
        started);
  }
  std::vector<std::string> derived_names;
  auto derive = [&](bool when, BundleChannelDescriptor d) {
    if (!when) return;
    added.insert(d.name);
    derived_names.emplace_back(d.name);
    descriptors.push_back(d);
  };
  derive(added.contains("ECG") && added.contains("V2ecg"),
         row("V3ecg", kV3, "V", "TicksA", kLeadSlope, 0.0, ChannelDerivation::Difference));
  derive(added.contains("Z0"), row("DZ", kZ0, kOhm, "TicksA", kImpedanceSlope, kImpedanceConstant,
                                   ChannelDerivation::Copy));
  derive(added.contains("DZ"),
         row("DZDT", kZ0, kOhmPerS, "TicksA", 1.0, 0.0, ChannelDerivation::Derivative));
  derive(
      added.contains("MXR") && added.contains("MYR") && added.contains("MZR"),
      row("AccelVectorMag", kAccel, "g", "TicksM", 1.0, 0.0, ChannelDerivation::VectorMagnitude));

  std::set<std::string> tick_set;
  for (const auto& d : descriptors) tick_set.emplace(d.tick_file);
  std::vector<std::string> artifacts;
  // Only the tick names whose files exist are expected and validated; a stray name without
  // samples (a motion key on no motion record) must not lose the bundle.
  std::vector<std::string> written_ticks;
  for (const std::string& t : tick_set) {
    const auto it = ticks.find(t);
    if (it == ticks.end()) continue;
    if (auto r = bundle_io::write_i32_be_file(staging / (t + ".bin"), it->second); !r)
      return std::unexpected(std::move(r.error()));
    artifacts.push_back(t + ".bin");
    written_ticks.push_back(t);
  }

  MetadataDocuments docs;
  std::vector<std::string> channel_names;
  bool compatible = false;
  // One pass over the records per tick file computes every channel on it.
  std::map<std::string_view, std::vector<std::size_t>> by_tick_file;
  for (std::size_t i = 0; i < descriptors.size(); ++i)
    by_tick_file[descriptors[i].tick_file].push_back(i);
  std::vector<std::optional<std::vector<std::int32_t>>> computed(descriptors.size());
  for (const auto& [tick_file, members] : by_tick_file) {
    const auto recs = channels_on_tick_file(in.records, tick_file);
    if (recs.empty()) continue;
    std::vector<const BundleChannelDescriptor*> group;
    for (std::size_t i : members) group.push_back(&descriptors[i]);
    auto values = plain_channel_group_values(group, recs);
    for (std::size_t k = 0; k < members.size(); ++k) computed[members[k]] = std::move(values[k]);
  }
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    const auto& d = descriptors[i];
    auto& values = computed[i];
    if (!values) continue;
    if (d.name == "ECG" || d.name == "Z0" || d.name == "SCL") compatible = true;
    const std::string file = std::string(d.name) + ".bin";
    if (auto r = bundle_io::write_i32_be_file(staging / file, *values); !r)
      return std::unexpected(std::move(r.error()));
    docs.channels.push_back(channel_entry(d));
    channel_names.emplace_back(d.name);
    artifacts.push_back(file);
  }
  if (!compatible) return NothingWritten{};

  bool any_list = false;
  for (const auto& [name, list] : ticks) {
    if (list.empty()) continue;
    if (!any_list || list.front() < docs.first_tick) docs.first_tick = list.front();
    if (!any_list || list.back() > docs.last_tick) docs.last_tick = list.back();
    any_list = true;
  }
  if (!any_list) docs.last_tick = docs.first_tick;
  bool first_seen = false;
  for (const auto& r : in.records) {
    std::optional<std::int64_t> t;
    if (const auto* s = std::get_if<Sample>(&r)) t = s->time_us;
    if (const auto* m = std::get_if<adapter_core::Marker>(&r)) t = m->time_us;
    if (const auto* a = std::get_if<adapter_core::ClockAnchor>(&r)) t = a->time_us;
    if (!t) continue;
    if (!first_seen) docs.start_us = *t;
    first_seen = true;
    docs.end_us = *t;
  }
  const json::Value* file_header = nullptr;
  for (const auto& r : in.records)
    if (const auto* m = std::get_if<adapter_core::Metadata>(&r);
        m && m->name == "file_header" && m->value.is_object()) {
      file_header = &m->value;
      break;
    }
  docs.header =
      build_header_document(file_header, in.session_path, docs.channels.size(), docs.start_us);
  docs.events = bundle_io::build_events_json_from_markers(in.records, docs.start_us);
  if (auto r = write_metadata_documents(staging, docs); !r) return std::unexpected(r.error());
  for (std::string_view n : kMetadataDocumentNames) artifacts.emplace_back(n);
  std::sort(artifacts.begin(), artifacts.end());
  artifacts.erase(std::unique(artifacts.begin(), artifacts.end()), artifacts.end());

  std::vector<std::string> missing;
  for (std::string& n : expected_bundle_artifacts(channel_names, written_ticks, false))
    if (!ops.exists(staging / n)) missing.push_back(std::move(n));
  auto counts = validate_bundle(staging, channel_names, written_ticks, false);
  if (!counts) return std::unexpected(std::move(counts.error()));

  CacheStateInputs cache;
  cache.previous = previous;
  cache.session_id = std::string(in.session_id);
  cache.cache_identity = std::string(in.cache_identity);
  cache.cache_version = std::string(in.pipeline_version);
  cache.processing_mode = in.processing_mode;
  cache.parity_status = std::string(in.ready_label);
  cache.channel_names = channel_names;
  cache.derived_channel_names = derived_names;
  cache.owned_files = artifacts;
  cache.counts = *counts;
  auto state = build_managed_cache_state(cache);
  if (auto r = write_document_file(staging / format_kvd::kCacheStateFileName,
                                   cache_state_to_json(state));
      !r)
    return std::unexpected(std::move(r.error()));

  auto published = publish_bundle(live, staging, previous, ops);
  if (!published) return std::unexpected(std::move(published.error()));

  OpenBundleOutput out;
  out.cache_state = std::move(state);
  out.pelxon_open_dir = *published;
  out.cache_state_path = *published / format_kvd::kCacheStateFileName;
  out.channel_names = std::move(channel_names);
  out.derived_channel_names = std::move(derived_names);
  out.artifacts = std::move(artifacts);
  out.missing_expected_channel_families = missing_expected_channel_families(samples);
  out.missing_expected_legacy_artifacts = std::move(missing);
  out.tick_file_count = static_cast<std::uint32_t>(tick_set.size());
  return out;
}

OpenBundleStageResult run_open_bundle_stage(std::string_view outer_stage,
                                            const json::Value& start_detail,
                                            const OpenBundleStageContext& ctx,
                                            const DecodedEventSession& decoded) {
  const std::string ready = std::string(outer_stage) + "_ready";
  return report_open_bundle_stage(outer_stage, start_detail, ctx.session_paths.root, [&] {
    return write_open_bundle(PlainBundleInputs{
        ctx.session_paths.root, decoded.events, ctx.input.session_data_path, ctx.session_id,
        ctx.processing_mode, ctx.pipeline_version, ctx.cache_identity, ready});
  });
}

}  // namespace tzor::api::export_bundle
