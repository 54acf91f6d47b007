/*
 * Builds the results table: one row of texts for the whole session, one for each label, and a
 * document that repeats them as title and value pairs. The session row comes first because label
 * rows start as copies of it and change only their identity and time cells. The position of a cell
 * therefore has a meaning shared by the row builders, the titles and the document. Numbers that
 * are missing stay optional until they are turned into text.
 */
#include "tzor/api/managed/results_table.hpp"

#include <cmath>
#include <limits>

#include "tzor/api/managed/driver.hpp"
#include "tzor/api/managed/number_text.hpp"

namespace tzor::api::managed {

namespace {

// The value must be present, finite and not below zero; zero itself passes.
bool valid(const std::optional<double>& v) {
  return v && std::isfinite(*v) && !(*v < 0);
}

std::int64_t rounded_i64(double v) {
  // NaN becomes 0, and halves are rounded away from zero, so 2.5 gives 3 and -2.5 gives -3.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // As a double this constant is 2 to the power of 63, one more than the largest integer. The
  // comparison therefore has to include equality, since converting a value out of range is
  // undefined.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of b tells which
  // limit to return.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::map<std::string, std::string> values_map(std::span<const std::string_view> titles,
                                              std::span<const std::string> row,
                                              const ResultsTableInputs& in) {
  std::map<std::string, std::string> m;
  // The session row has 27 cells, and a shorter list of titles or cells lowers the number of
  // pairs. If a title occurs twice, the later cell wins.
  const std::size_t n = std::min({titles.size(), row.size(), std::size_t{27}});
  for (std::size_t i = 0; i < n; ++i) m[std::string(titles[i])] = row[i];
  const auto& r = in.respiration;
  // These assignments come after the loop so that they replace a cell with the same title or add
  // the key if there is none. They take session values, also when the row belongs to a label.
  m["RSA [msec]"] = results_text(r.average_rsa_msec);
  m["RSA-0 [msec]"] = results_text(r.average_rsa0_msec);
  m["Respiration Rate [bpm]"] = results_text(r.average_respiration_rate_bpm);
  m["Tidal Volume [mOhm]"] = results_text(r.average_tidal_volume_mohm);
  m["LF/HF"] = results_text(in.hrv.lf_hf_ratio);
  return m;
}

}  // namespace

std::optional<double> steps_per_minute(const support::MotionSupportSummary& motion,
                                       double duration_s) {
  // Recordings shorter than a minute, or without the written acceleration magnitude, give no rate.
  // As an example, 900 steps in 600 seconds give 90 per minute.
  if (!motion.accel_vector_mag_written || !std::isfinite(duration_s) || !(duration_s >= 60))
    return std::nullopt;
  return static_cast<double>(motion.step_count) * 60 / duration_s;
}

std::optional<double> metabolic_equivalent(std::optional<double> mean_mets,
                                           std::optional<double> steps_per_minute) {
  // The step formula is used only when a measured mean exists as well. At 90 steps per minute it
  // gives about 3.79. In all other cases the mean is returned as it came, absent or not.
  if (valid(steps_per_minute) && valid(mean_mets)) {
    const double mets = 0.02613 * *steps_per_minute + 1.439008;
    if (std::isfinite(mets)) return mets;
  }
  return mean_mets;
}

MotionResults derive_motion_results(const support::MotionSupportSummary& motion,
                                    double duration_s) {
  MotionResults out;
  // The step rate comes first because the metabolic value depends on it.
  out.steps_per_minute = steps_per_minute(motion, duration_s);
  out.metabolic_equivalent = metabolic_equivalent(motion.mean_mets, out.steps_per_minute);
  return out;
}

std::vector<std::string> build_session_results_row(const ResultsTableInputs& in,
                                                   std::optional<double> metabolic_equivalent) {
  const SessionFrame& f = in.frame;
  const auto& r = in.respiration;
  const auto& l = in.landmarks;
  // A negative or non-finite value is shown as N/A here, whereas the other cells leave such cases
  // to results_text.
  const auto non_negative = [](const std::optional<double>& v) {
    return valid(v) ? results_text(v) : std::string("N/A");
  };
  // The order of the cells is fixed: label rows overwrite indices 1 to 6, and the titles are
  // paired by index. Inserting a cell means changing those places and the limit of 27 in
  // values_map.
  return {
      f.subject_id,
      "Entire data",
      f.start_date,
      f.start_time,
      f.end_date,
      f.end_time,
      results_text(f.duration_s),
      results_text(in.motion.mean_motility),
      results_text(in.hrv.average_ibi_ms),
      results_text(in.hrv.average_hr_bpm),
      results_text(r.average_respiration_rate_bpm),
      results_text(r.average_tidal_volume_mohm),
      results_text(r.average_rsa0_msec),
      results_text(in.hrv.sdnn_ms),
      results_text(in.hrv.rmssd_ms),
      results_text(in.hrv.lf_ms2),
      results_text(in.hrv.hf_ms2),
      results_text(l.pep_ms),
      results_text(l.lvet_ms),
      results_text(l.t_wave_amplitude),
      results_text(l.stroke_volume),
      results_text(l.minute_volume),
      in.scl_usable ? non_negative(in.scl_mean) : std::string("N/A"),
      // No skin-conductance responses are counted, so there is no rate to show.
      "N/A",
      non_negative(in.motion.mean_step_impact),
      results_text(in.steps_per_minute),
      results_text(metabolic_equivalent),
  };
}

LabelInstants label_instants(const decode::ManagedPelxonLabel& label, std::int64_t session_start_us,
                             double first_tick_us) {
  // Label times share the recording's tick axis, so the first tick is subtracted before the
  // session start is added. A label at 5,000,000 with a first tick of 2,000,000 starts 3,000,000
  // µs into the session. Extreme values stop at the integer limits instead of wrapping.
  return {saturating_add(session_start_us, rounded_i64(label.leftTime - first_tick_us)),
          saturating_add(session_start_us, rounded_i64(label.rightTime - first_tick_us))};
}

std::string label_id_text(const decode::ManagedPelxonLabel& label) {
  // The first attribute in the container's order supplies the text, and its key is ignored. A
  // label without attributes and with number 4 reads "Label 4".
  if (!label.attributes.empty()) return label.attributes.begin()->second;
  return "Label " + std::to_string(label.labelnumber);
}

std::vector<std::string> build_label_results_row(std::span<const std::string> session_row,
                                                 const decode::ManagedPelxonLabel& label,
                                                 std::int64_t session_start_us,
                                                 double first_tick_us) {
  // Cells from index 7 on keep the session's values, because only the label's text, dates, times
  // and duration are replaced below.
  std::vector<std::string> row(session_row.begin(), session_row.end());
  // Index 6 is the highest one written, so a shorter row is returned unchanged.
  if (row.size() < 7) return row;
  row[1] = label_id_text(label);
  const LabelInstants t = label_instants(label, session_start_us, first_tick_us);
  std::tie(row[2], row[3]) = format_local_date_time(t.start_us);
  std::tie(row[4], row[5]) = format_local_date_time(t.end_us);
  // The duration is the difference of the two label times, converted from microseconds to seconds,
  // so it does not depend on the session start.
  row[6] = results_text((label.rightTime - label.leftTime) / 1'000'000.0);
  return row;
}

ManagedResultsRows build_results_rows_document(std::span<const std::string_view> titles,
                                               std::span<const std::vector<std::string>> table,
                                               std::span<const decode::ManagedPelxonLabel> labels,
                                               const ResultsTableInputs& in) {
  ManagedResultsRows doc;
  // This also protects the subtraction of one from the table size further down.
  if (table.empty()) return doc;
  ManagedResultsRow whole;
  whole.row_id = "Total Registration";
  whole.label_id = "Entire data";
  whole.row_kind = "entire_data";
  whole.start_utc_us = in.frame.start_us;
  whole.end_utc_us = in.frame.end_us;
  whole.source = "native_primary";
  whole.values = values_map(titles, table.front(), in);
  doc.rows.push_back(std::move(whole));

  // The first tick is multiplied by 1000 to match the microseconds of the label times.
  const double first_tick_us = static_cast<double>(in.frame.first_tick) * 1000.0;
  // Row 0 of the table is the session, so label i belongs to row i + 1. Taking the smaller count
  // keeps the loop inside both lists.
  const std::size_t count = std::min(labels.size(), table.size() - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& label = labels[i];
    const LabelInstants t = label_instants(label, in.frame.start_us, first_tick_us);
    ManagedResultsRow row;
    // The identifier uses the label number even when an attribute supplies the visible text.
    row.row_id = "Label " + std::to_string(label.labelnumber);
    row.label_id = label_id_text(label);
    row.row_kind = "label_interval";
    row.start_utc_us = t.start_us;
    row.end_utc_us = t.end_us;
    row.source = "native_primary_quillmark_label";
    row.values = values_map(titles, table[i + 1], in);
    doc.rows.push_back(std::move(row));
  }
  return doc;
}

ResultsTable results_table(const ResultsTableInputs& in) {
  ResultsTable out;
  out.metabolic_equivalent = metabolic_equivalent(in.motion.mean_mets, in.steps_per_minute);
  // This has to be the first row, since the label rows copy it and the document takes it as the
  // whole session.
  out.rows.push_back(build_session_results_row(in, out.metabolic_equivalent));
  const double first_tick_us = static_cast<double>(in.frame.first_tick) * 1000.0;
  // Each label row is a finished copy before push_back can move the stored rows, so the view of
  // the front row is no longer in use when that happens.
  for (const auto& label : in.labels)
    out.rows.push_back(
        build_label_results_row(out.rows.front(), label, in.frame.start_us, first_tick_us));
  // The document is built last from the complete table, with the labels in the same order as the
  // rows.
  out.document = build_results_rows_document(in.titles, out.rows, in.labels, in);
  return out;
}

}  // namespace tzor::api::managed
