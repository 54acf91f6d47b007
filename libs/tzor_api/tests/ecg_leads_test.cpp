/*
 * Exercises what follows beat detection: judging the beats of one lead, choosing between leads,
 * and running filter and detection for several leads on worker threads. The diagnostics and
 * selection tests build their input by hand, so that limits can be approached from both sides; the
 * threading tests feed a synthetic lead through the real worker. Channels and tick arrays become a
 * LeadMap, which is turned into a sorted candidate list, and selection returns an index into that
 * list rather than a name.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "ecg_synthetic.hpp"
#include "tzor/api/ecg/lead_diagnostics.hpp"
#include "tzor/api/ecg/lead_workers.hpp"

namespace tzor::api::ecg {
namespace {

// Times are given in milliseconds and stored times 1000, the unit of RPeakTime. A suspicion list
// shorter than the times leaves the remaining beats at their default, and equal heights keep the
// height variation at zero.
std::vector<ManagedEcgBeat> beats_at(const std::vector<double>& times_ms,
                                     std::vector<double> suspicion = {}) {
  std::vector<ManagedEcgBeat> out;
  for (std::size_t i = 0; i < times_ms.size(); ++i) {
    ManagedEcgBeat b;
    b.RPeakTime = times_ms[i] * 1000;
    b.RPeakHeight = 100;
    b.RPeakHeightF = 100;
    if (i < suspicion.size()) b.IBISuspicion = suspicion[i];
    out.push_back(b);
  }
  return out;
}

// Makes `count` beats but only count - 1 intervals: 76 beats at 800 ms span 75 * 800 = 60000 ms,
// exactly the 60 s session of the "ideal" case.
std::vector<double> regular(std::size_t count, double rr_ms) {
  std::vector<double> t;
  for (std::size_t i = 0; i < count; ++i) t.push_back(static_cast<double>(i) * rr_ms);
  return t;
}

TEST(EcgLeadsTest, DiagnosticsReasons) {
  struct Case {
    const char* name;
    std::vector<ManagedEcgBeat> beats;
    double duration;
    std::vector<std::string> reasons;
  };
  // The reasons are compared as a vector, so their order and wording count too. Without beats the
  // suspicious ratio has no value, yet its reason still appears and prints 0%. The density reason
  // needs a usable duration, so it drops out when the duration is 0. In the last case, 5 beats in
  // 100 s give 3 bpm, and 10 s of beats cover a tenth of the session.
  const Case cases[] = {
      {"no beats, usable duration",
       {},
       60,
       {"ECG lead ECG does not contain enough beats to render managed Results.",
        "ECG lead ECG has implausible beat density (0.00 bpm).",
        "ECG lead ECG has too many suspicious beats (0%).",
        "ECG lead ECG does not cover enough of the session timeline."}},
      {"no beats, no duration",
       {},
       0,
       {"ECG lead ECG does not contain enough beats to render managed Results.",
        "ECG lead ECG has too many suspicious beats (0%).",
        "ECG lead ECG does not cover enough of the session timeline."}},
      {"ideal", beats_at(regular(76, 800)), 60, {}},
      {"36 of 100 suspicious",
       beats_at(regular(100, 800),
                [] {
                  // Just above 500 is enough to count as suspicious, and 36 such beats in 100 are
                  // enough to reject the lead.
                  std::vector<double> s(100, 0);
                  for (int i = 0; i < 36; ++i) s[static_cast<std::size_t>(i) * 2] = 500.0001;
                  return s;
                }()),
       80,
       {"ECG lead ECG has too many suspicious beats (36%)."}},
      {"35 of 100 suspicious, 500 exactly is not",
       beats_at(regular(100, 800),
                [] {
                  // The other 65 beats sit at exactly 500. If the comparison included 500, the
                  // ratio would be 100% instead of the accepted 35%.
                  std::vector<double> s(100, 500);
                  for (int i = 0; i < 35; ++i) s[static_cast<std::size_t>(i) * 2] = 501;
                  return s;
                }()),
       80,
       {}},
      {"long gaps and low coverage",
       beats_at({0, 2500, 5000, 7500, 10000}),
       100,
       {"ECG lead ECG has implausible beat density (3.00 bpm).",
        "ECG lead ECG has implausible median RR (2500.00 ms).",
        "ECG lead ECG contains excessive long RR gaps.",
        "ECG lead ECG does not cover enough of the session timeline."}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ecg_lead_diagnostics("ECG", c.beats, c.duration).rejection_reasons, c.reasons)
        << c.name;
}

TEST(EcgLeadsTest, DiagnosticsFigures) {
  // 75 beats over the whole minute: density 75, coverage 1, CV 0.
  const auto ideal = ecg_lead_diagnostics("ECG", beats_at(regular(75, 60000.0 / 74)), 60);
  EXPECT_NEAR(*ideal.score, 100.0, 1e-9);
  // 75 beats enclose 74 intervals, so the median is 60000 / 74 ms rather than 800 ms.
  EXPECT_NEAR(*ideal.median_rr_ms, 810.8108108108, 1e-6);
  EXPECT_EQ(ideal.peak_height_cv, 0.0);
  EXPECT_TRUE(ideal.results_plausible);

  // Identical times: no interval; no duration and no usable height: 100 - 25 - 20 - 12.
  auto flat = beats_at({1000, 1000, 1000});
  for (auto& b : flat) b.RPeakHeight = b.RPeakHeightF = 0;
  const auto d = ecg_lead_diagnostics("V2ecg", flat, 0);
  EXPECT_FALSE(d.median_rr_ms);
  EXPECT_FALSE(d.beat_density_bpm);
  EXPECT_FALSE(d.median_peak_height);
  EXPECT_EQ(d.score, 43.0);

  // A single beat with suspicion 600 gives a ratio of 1 / 1, but with no interval there is neither
  // coverage nor score, even though the duration of 10 s is usable.
  const auto one = ecg_lead_diagnostics("ECG", beats_at({5}, {600}), 10);
  EXPECT_EQ(one.suspicious_ratio, 1.0);
  EXPECT_FALSE(one.coverage_ratio);
  EXPECT_FALSE(one.score);
  EXPECT_FALSE(one.renderable);

  std::string json;
  ecg_lead_diagnostics("ECG", {}, 0).append_json(json);
  // 98 is the length of the expected prefix, 79 characters up to the null and 19 for the gap
  // count. Renaming, reordering or adding an early member means recounting it.
  EXPECT_EQ(json.substr(0, 98),
            R"({"lead_name":"ECG","beat_count":0,"suspicious_count":0,"suspicious_ratio":null,)"
            R"("long_gap_count":0,)");
}

TEST(EcgLeadsTest, DiagnosticsJsonRoundTrips) {
  // One suspicious beat in 30 gives a ratio of 1/30, which has no short decimal form, so the
  // written text must carry enough digits to read back as an equal value.
  const auto d = ecg_lead_diagnostics("V2ecg", beats_at(regular(30, 900), {0, 600}), 30);
  std::string text;
  d.append_json(text);
  auto back = json::read<ManagedBeatLeadDiagnostics>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, d);
  EXPECT_FALSE(json::read<ManagedBeatLeadDiagnostics>(R"({"lead_name":"ECG"})"));
}

TEST(EcgLeadsTest, FixedDecimalsRoundTheBinaryValue) {
  // 0.125 and 0.375 are exact in binary and therefore true ties, which go to the even digit: 0.12
  // and 0.38. The same rule turns 2.5 into 2.
  EXPECT_EQ(fixed_decimals(0.125, 2), "0.12");
  EXPECT_EQ(fixed_decimals(0.375, 2), "0.38");
  EXPECT_EQ(fixed_decimals(36.0, 0), "36");
  EXPECT_EQ(fixed_decimals(2.5, 0), "2");
  EXPECT_EQ(fixed_decimals(1.005, 2), "1.00");  // 1.00499999999999989…
}

// Sets the diagnostics directly, so a selection case can combine scores, gaps and flags without
// beats that would produce them.
EcgLeadCandidate candidate(std::string name, bool plausible, std::optional<double> score,
                           std::uint64_t long_gaps = 0, std::uint64_t short_gaps = 0,
                           bool renderable = true) {
  EcgLeadCandidate c;
  c.lead_name = name;
  c.diagnostics.lead_name = name;
  c.diagnostics.results_plausible = plausible;
  c.diagnostics.score = score;
  c.diagnostics.long_gap_count = long_gaps;
  c.diagnostics.short_gap_count = short_gaps;
  c.diagnostics.renderable = renderable;
  return c;
}

TEST(EcgLeadsTest, SelectionCases) {
  struct Case {
    const char* name;
    std::vector<EcgLeadCandidate> candidates;
    std::optional<std::size_t> want;
  };
  // `want` is a position in the candidate list. The 5-point preference for ECG includes its limit
  // (85 against 90) and tolerates one extra long gap. With two extra, ECG can still win as a
  // runner-up within 2 points: 88.5 does, 86 does not. Plausibility outranks score, so an
  // implausible 99 loses to a plausible 50.
  const Case cases[] = {
      {"none renderable", {candidate("ECG", false, std::nullopt, 0, 0, false)}, std::nullopt},
      {"only renderable lead, even implausible", {candidate("V3ecg", false, 20)}, 0},
      {"ECG preferred within 5 points",
       {candidate("ECG", true, 85, 1, 1), candidate("V2ecg", true, 90)},
       0},
      {"ECG with two more long gaps, second and within 2 points",
       {candidate("ECG", true, 88.5, 2), candidate("V2ecg", true, 90)},
       0},
      {"ECG with two more long gaps, 4 points behind",
       {candidate("ECG", true, 86, 2), candidate("V2ecg", true, 90)},
       1},
      {"runner-up V2ecg 1.5 points behind V3ecg",
       {candidate("V2ecg", true, 88.5), candidate("V3ecg", true, 90)},
       0},
      {"runner-up V2ecg 2.5 points behind V3ecg",
       {candidate("V2ecg", true, 87.5), candidate("V3ecg", true, 90)},
       1},
      {"plausible first", {candidate("ECG", false, 99), candidate("V2ecg", true, 50)}, 1},
      {"implausible ECG is passed over for the preference",
       {candidate("V2ecg", true, 90), candidate("ECG", false, 89), candidate("V3ecg", true, 60)},
       0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(select_authoritative_ecg_lead(c.candidates), c.want) << c.name;
}

TEST(EcgLeadsTest, CandidatesSortedByLeadName) {
  LeadMap leads;
  for (const char* n : {"V3ecg", "Aux", "ECG", "V2ecg"}) leads[n].lead_name = n;
  std::vector<std::string> names;
  for (const auto& c : collect_sorted_lead_candidates(leads)) names.push_back(c.lead_name);
  // The known leads come first in a fixed order; plain alphabetical sorting would put Aux at the
  // front.
  EXPECT_EQ(names, (std::vector<std::string>{"ECG", "V2ecg", "V3ecg", "Aux"}));
}

struct Session {
  testing::SyntheticLead lead = testing::synthetic_lead(0, 20, {800});
  // Initialised from `lead`, so `lead` must stay declared before it: members are initialised in
  // declaration order.
  decode::TickArrayMap ticks{{"TicksA", lead.ticks}};
  ChannelMap channels;
  Session() {
    for (const char* n : {"ECG", "V2ecg", "V3ecg"}) {
      decode::BundleChannel c;
      // The span does not own the samples, so lead.raw should not be resized or destroyed while
      // the channels are in use. All three channels share the same samples and ticks.
      c.values = std::span<const std::int32_t>(lead.raw);
      c.descriptor.name = n;
      c.descriptor.tick_file = "TicksA";
      c.descriptor.slope = 4.7683723096270114e-05;
      channels.emplace(n, c);
    }
  }
};

TEST(EcgLeadsTest, ThreeLeadsOnThreeThreadsAndAThrowingWorkerLosesOnlyItsLead) {
  Session s;
  std::mutex m;
  std::set<std::thread::id> ids;
  LeadWorker worker = [&](std::span<const std::int32_t> t, const decode::BundleChannel& c,
                          std::string_view name, double duration) {
    {
      // The workers run at the same time and share `ids`, so the insertion needs the lock. The
      // inner block releases it before the slow detection starts.
      std::lock_guard lock(m);
      ids.insert(std::this_thread::get_id());
    }
    // Thrown after the id is recorded, so the failing worker still counts among the three threads.
    // An exception that escaped a std::thread would terminate the process, so it has to be caught
    // on the way out.
    if (name == "V2ecg") throw std::runtime_error("test hook");
    return ecg_lead_worker(t, c, name, duration);
  };
  const LeadMap leads = prepare_and_detect_leads(s.channels, s.ticks, 20, worker);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(ids.contains(std::this_thread::get_id()));
  ASSERT_EQ(leads.size(), 2u);
  EXPECT_TRUE(leads.contains("ECG"));
  EXPECT_TRUE(leads.contains("V3ecg"));
  EXPECT_EQ(leads.at("ECG").filtered.size(), s.lead.raw.size());
  EXPECT_EQ(leads.at("ECG").beats.size(), s.lead.peak_ticks.size());
  const auto candidates = collect_sorted_lead_candidates(leads);
  // The leads carry identical samples and thus tie on score; the choice falls to ECG, which sorts
  // to index 0.
  EXPECT_EQ(select_authoritative_ecg_lead(candidates), 0u);
}

TEST(EcgLeadsTest, LeadsWithoutTheirInputsAreSkipped) {
  Session s;
  // Each lead lacks something different: V2ecg has two samples for a full tick array, V3ecg names
  // a tick array that is not in the map, and ECG is one sample short of its ticks.
  s.channels.at("V2ecg").values = std::span<const std::int32_t>(s.lead.raw).first(2);
  s.channels.at("V3ecg").descriptor.tick_file = "TicksB";
  const std::vector<std::int32_t> shorter(s.lead.raw.begin(), s.lead.raw.end() - 1);
  s.channels.at("ECG").values = shorter;
  EXPECT_TRUE(prepare_and_detect_leads(s.channels, s.ticks, 20).empty());
  // No positive step: dt falls back to 4 ms.
  const std::vector<std::int32_t> same(s.lead.raw.size(), 5);
  s.ticks["TicksA"] = same;
  // Restores the full ECG samples. The other two leads stay unusable, which is why exactly one
  // lead is expected; its beats are not checked.
  s.channels.at("ECG").values = std::span<const std::int32_t>(s.lead.raw);
  const LeadMap leads = prepare_and_detect_leads(s.channels, s.ticks, 20);
  ASSERT_EQ(leads.size(), 1u);
  EXPECT_EQ(leads.begin()->first, "ECG");
}

}  // namespace
}  // namespace tzor::api::ecg
