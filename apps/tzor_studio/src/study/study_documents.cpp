/*
 * Turns the commands' JSON arguments into typed records, and typed summaries back into JSON. Both
 * readers go through read_record, which takes its field table from the record's own json_doc; each
 * table is built on first use and shared by later calls. The order of a table is part of the input
 * format, since a record may also arrive as an array of its members. The writers build plain
 * values and keep no state.
 */
#include "study/study_documents.hpp"

#include <cmath>

#include <tzor/json/write.hpp>

namespace tzor::studio {
namespace {

using json::Doc;
using json::field;
using json::Value;

template <class T>
std::expected<T, std::string> read_record(const Value& v) {
  // The reader's own text for a long array names no document; ours says what it expects.
  const auto& info = T::json_doc().info();
  // Only arrays that are too long stop here: six items for the five-field metadata give "invalid
  // length 6, expected ..." with the table's own length text. Shorter arrays and other kinds of
  // value are left to read_value, whose error text is passed on.
  if (v.is_array() && v.as_array().size() > info.field_count)
    return std::unexpected("invalid length " + std::to_string(v.as_array().size()) + ", expected " +
                           info.length_text);
  auto r = json::read_value<T>(v);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

Value opt_int(const std::optional<std::int64_t>& v) {
  return v ? Value(*v) : Value();
}
Value opt_text(const std::optional<std::string>& v) {
  return v ? Value(*v) : Value();
}
// JSON has no form for NaN or infinity, so such an average becomes null, just like an absent one.
Value opt_float(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? Value(*v) : Value();
}

}  // namespace

const Doc<StudyMetadataInput>& StudyMetadataInput::json_doc() {
  using T = StudyMetadataInput;
  // Moving a line changes what an array argument means: ["P1","S","3","","2"] reads as subject P1,
  // study S, session 3, an empty comment and distance 2.
  static const Doc<T> d("StudyMetadataInput", {
                                                  field<&T::subject>("subject"),
                                                  field<&T::study>("study"),
                                                  field<&T::session>("session"),
                                                  field<&T::comment>("comment"),
                                                  field<&T::distance>("distance"),
                                              });
  return d;
}

const Doc<StudyProvisioningProofInput>& StudyProvisioningProofInput::json_doc() {
  using T = StudyProvisioningProofInput;
  static const Doc<T> d("StudyProvisioningProofInput",
                        {
                            field<&T::expectedFingerprint>("expectedFingerprint"),
                            field<&T::observedFingerprint>("observedFingerprint"),
                            field<&T::currentSession>("currentSession"),
                            field<&T::protocol>("protocol"),
                            field<&T::controllerId>("controllerId"),
                            field<&T::verifiedAtMs>("verifiedAtMs"),
                        });
  return d;
}

std::expected<StudyMetadataInput, std::string> read_study_metadata_input(const Value& v) {
  return read_record<StudyMetadataInput>(v);
}

std::expected<StudyProvisioningProofInput, std::string> read_study_provisioning_proof_input(
    const Value& v) {
  return read_record<StudyProvisioningProofInput>(v);
}

Value to_value(const PastPhaseSummary& s) {
  Value o = Value::object();
  o["avg_hr"] = opt_float(s.avg_hr);
  o["avg_motion"] = opt_float(s.avg_motion);
  o["avg_rr"] = opt_float(s.avg_rr);
  o["count"] = Value(s.count);
  o["stage"] = Value(s.stage);
  return o;
}

Value to_value(const PastParticipantSummary& s) {
  // Created as an array up front, so a participant without phases is written with [] and not null.
  Value phases = Value::array();
  for (const auto& p : s.phases) phases.push_back(to_value(p));
  Value o = Value::object();
  o["assigned_ms"] = opt_int(s.assigned_ms);
  o["device_id"] = Value(static_cast<std::uint64_t>(s.device_id));
  o["last_session_id"] = opt_int(s.last_session_id);
  o["participant_uid"] = opt_text(s.participant_uid);
  o["phases"] = std::move(phases);
  o["report_session_id"] = opt_int(s.last_session_id);
  o["session_count"] = Value(s.session_count);
  o["stage"] = Value(s.stage);
  o["updated_ms"] = Value(s.updated_ms);
  o["wearer_name"] = opt_text(s.wearer_name);
  return o;
}

std::string attempt_id_json(std::string_view attempt_id) {
  std::string out = R"({"attemptId":)";
  // The literal before this has no opening quote because append_escaped writes the quotes along
  // with the escapes; adding them here would double them.
  json::append_escaped(out, attempt_id);
  out += '}';
  return out;
}

}  // namespace tzor::studio
