/*
 * Describes how result structures map to JSON and writes the resulting documents into a folder.
 * Some structures declare their keys in a static description, others build a JSON value or a text
 * by hand. The writers all end in the same call, which receives the folder, a fixed file name, the
 * text and the caller's list of written names. Its error is returned unchanged, so the caller
 * decides whether to go on.
 */
#include "tzor/api/managed/results_documents.hpp"

#include "tzor/api/managed/support/respiration_documents.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::managed {

namespace fs = std::filesystem;
using json::field;

// The quoted strings are the keys that readers of the document see, so a member can be renamed
// freely but its key cannot.
const json::Doc<ManagedResultsRow>& ManagedResultsRow::json_doc() {
  using T = ManagedResultsRow;
  // The description is built on the first call and lives until the program ends, so the returned
  // reference stays valid. Fields marked omit_if_none lose their key when they hold no value,
  // while the others do not have that marking.
  static const json::Doc<T> d(
      "ManagedResultsRow",
      {field<&T::row_id>("row_id"), field<&T::label_id>("label_id").omit_if_none(),
       field<&T::row_kind>("row_kind").omit_if_none(),
       field<&T::start_utc_us>("start_utc_us").omit_if_none(),
       field<&T::end_utc_us>("end_utc_us").omit_if_none(), field<&T::phase>("phase"),
       field<&T::source>("source"), field<&T::values>("values")});
  return d;
}

const json::Doc<ManagedResultsRows>& ManagedResultsRows::json_doc() {
  using T = ManagedResultsRows;
  // As with the single row, this is built once and shared by later calls.
  static const json::Doc<T> d("ManagedResultsRows",
                              {field<&T::schema>("schema"), field<&T::source>("source"),
                               field<&T::phase>("phase"), field<&T::rows>("rows")});
  return d;
}

const json::Doc<ManagedBeatDetectionDiagnostics>& ManagedBeatDetectionDiagnostics::json_doc() {
  using T = ManagedBeatDetectionDiagnostics;
  static const json::Doc<T> d("ManagedBeatDetectionDiagnostics",
                              {field<&T::beat_detector_version>("beat_detector_version"),
                               field<&T::selected_ecg_lead>("selected_ecg_lead"),
                               field<&T::selected_ecg_score>("selected_ecg_score"),
                               field<&T::beats_results_plausible>("beats_results_plausible"),
                               field<&T::available_ecg_leads>("available_ecg_leads"),
                               field<&T::lead_diagnostics>("lead_diagnostics")});
  return d;
}

// Copies the part of the validation result that concerns beat detection, so that it can be written
// as a document of its own.
ManagedBeatDetectionDiagnostics beat_detection_diagnostics(
    const bundle::ManagedResultsValidation& v) {
  // The values are matched to members by position. If the members are reordered, this list must
  // follow, because two neighbours of the same type would be swapped without a compile error.
  return {v.beat_detector_version,   v.selected_ecg_lead,   v.selected_ecg_score,
          v.beats_results_plausible, v.available_ecg_leads, v.lead_diagnostics};
}

namespace {
json::Value numbers(const std::vector<double>& v) {
  json::Array a;
  // The size is known, so the array is allocated once before it is filled.
  a.reserve(v.size());
  for (double d : v) a.emplace_back(d);
  return json::Value(std::move(a));
}
}  // namespace

// The keys are spelled out by hand here, so a new member does not appear in the output until a
// line is added for it.
json::Value ManagedSignalPartArtifact::to_value() const {
  json::Object o;
  o.emplace("values", numbers(values));
  // The explicit casts choose one integer type for the JSON value whatever the width of the
  // member.
  o.emplace("nAv", json::Value(static_cast<unsigned long long>(nAv)));
  o.emplace("sampleTimeInUS", json::Value(sampleTimeInUS));
  o.emplace("labelNo", json::Value(static_cast<long long>(labelNo)));
  o.emplace("calculating", json::Value(calculating));
  o.emplace("filtered", json::Value(filtered));
  o.emplace("avIBI", json::Value(avIBI));
  o.emplace("Blocations", numbers(Blocations));
  o.emplace("Bvalues", numbers(Bvalues));
  o.emplace("Clocations", numbers(Clocations));
  o.emplace("Cvalues", numbers(Cvalues));
  o.emplace("Xlocations", numbers(Xlocations));
  o.emplace("Xvalues", numbers(Xvalues));
  // The key is left out when there is no label, rather than written as null.
  if (lab) o.emplace("lab", lab->to_value());
  return json::Value(std::move(o));
}

std::vector<json::Value> signal_parts_json(std::span<const ManagedSignalPartArtifact> parts,
                                           std::string_view channel, std::uint64_t fallback_count) {
  // The list returned is never empty. Without parts it holds one placeholder with two zero values,
  // marked as filtered, which also carries the channel name under chan, a key that to_value does
  // not write.
  std::vector<json::Value> out;
  for (const auto& p : parts) out.push_back(p.to_value());
  // A fallback count of 0 is raised to 1 in the placeholder, while a count of 12 stays 12.
  if (out.empty()) {
    out.push_back(json::Value::object(
        {{"avIBI", json::Value(0.0)},
         {"chan", json::Value(channel)},
         {"filtered", json::Value(true)},
         {"labelNo", json::Value(0)},
         {"nAv",
          json::Value(static_cast<unsigned long long>(fallback_count == 0 ? 1 : fallback_count))},
         {"sampleTimeInUS", json::Value(1000.0)},
         {"values", json::Value(json::Array{json::Value(0.0), json::Value(0.0)})}}));
  }
  return out;
}

std::expected<void, WorkerError> write_json_artifact(const fs::path& folder, std::string_view name,
                                                     std::span<const json::Value> list,
                                                     std::vector<std::string>& written) {
  // The values are copied into an array first, so the document is a JSON list even when it has no
  // entries.
  return support::write_named_document(
      folder, name, json::to_string(json::Value(json::Array(list.begin(), list.end()))), written);
}

std::expected<void, WorkerError> write_placeholder_labelconfig_json(
    const fs::path& folder, const json::Object& map, std::vector<std::string>& written) {
  // The file name is the same as in write_labelconfig_json, so both functions aim at one file in a
  // folder. This one takes a finished map instead of a typed configuration.
  return support::write_named_document(folder, "labelconfig.json",
                                       json::to_string(json::Value(map)), written);
}

std::expected<void, WorkerError> write_labelconfig_json(const fs::path& folder,
                                                        const bundle::LabelConfig& config,
                                                        std::vector<std::string>& written) {
  // The text is assembled by hand, in the order in which the configuration is iterated. A set A
  // with one entry, number 3 and name Rest, becomes {"A":[{"code":3,"name":"Rest"}]}, and an empty
  // configuration becomes {}.
  std::string out = "{";
  bool first_set = true;
  for (const auto& [set, entries] : config) {
    if (!first_set) out += ',';
    first_set = false;
    // No quotes are added around the name here, so append_escaped has to supply them as well as
    // the escapes.
    json::append_escaped(out, set);
    out += ":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The comma goes before every entry but the first, which avoids a trailing comma that JSON
      // does not allow.
      if (i > 0) out += ',';
      out += "{\"code\":";
      json::append_i64(out, entries[i].number);
      out += ",\"name\":";
      json::append_escaped(out, entries[i].name);
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return support::write_named_document(folder, "labelconfig.json", out, written);
}

std::expected<void, WorkerError> write_labels_json(
    const fs::path& folder, std::span<const decode::ManagedPelxonLabel> labels,
    std::vector<std::string>& written) {
  // Each label renders itself, and this loop only joins the pieces, so to_json must return one
  // complete JSON value. No labels give an empty list.
  std::string out = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ',';
    out += labels[i].to_json();
  }
  out += ']';
  return support::write_named_document(folder, "labels.json", out, written);
}

std::expected<void, WorkerError> write_results_validation_json(
    const fs::path& folder, const bundle::ManagedResultsValidation& v,
    std::vector<std::string>& written) {
  return support::write_named_document(folder, "results_validation.json", json::write(v), written);
}

std::expected<void, WorkerError> write_managed_results_rows_json(
    const fs::path& folder, const ManagedResultsRows& rows, std::vector<std::string>& written) {
  return support::write_named_document(folder, "managed_results_rows.json", json::write(rows),
                                       written);
}

std::expected<void, WorkerError> write_beat_detection_diagnostics_json(
    const fs::path& folder, const ManagedBeatDetectionDiagnostics& d,
    std::vector<std::string>& written) {
  return support::write_named_document(folder, "beat_detection_diagnostics.json", json::write(d),
                                       written);
}

}  // namespace tzor::api::managed
