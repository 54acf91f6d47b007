// Expected records name only the members a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_server/control_answers.hpp"
#include "api_test_support.hpp"
#include "control/announce.hpp"
#include "control/snapshot.hpp"
#include "control/study_info.hpp"
#include "participants/change.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/event_sink.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/store.hpp"
#include "tzor/ops_store/study.hpp"

namespace tzor::ops_runtime::api {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Value;
using Status = StudyInfoProvisioningStatus;
using Reason = StudyInfoBlockingReason;

// Checks the documents that report runtime state to clients: the status snapshot, recording
// status, study info verdicts, control events, error bodies and participant listings. State is put
// into the runtime and, where needed, into a store file; the code under test then runs to its end
// on a local event loop, and its JSON text is compared with the expected text. The fixture's fixed
// clock makes timestamps exact, so most can be traced back to this constant. Publishing tests
// subscribe to the broadcast channels before they publish and read the recording sink afterwards.
// The last test repeats the status and listing checks over HTTP.
constexpr std::int64_t kNow = 1700000000000;

// Drives one coroutine to its end on the calling thread. run() returns once no work is left, so
// the future is ready by then, and get() hands over the result or rethrows what the coroutine
// threw.
template <class T>
T run(asio::awaitable<T> aw) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  io.run();
  return fut.get();
}
// Overload for coroutines without a result. get() is still called, since an exception from the
// coroutine would otherwise go unnoticed.
void run(asio::awaitable<void> aw) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  io.run();
  fut.get();
}

// Value objects are written with sorted keys, whatever order they were filled in, so the expected
// texts below are alphabetical. The to_json functions of the study info types write in an order of
// their own.
std::string text(const Value& v) {
  return json::to_string(v);
}

// A state with its own store file, a fixed clock and a recording UI sink.
class ControlFixture : public ::testing::Test {
 protected:
  // Process id and test name make up the folder name, so test processes running side by side do
  // not share a store file.
  ControlFixture()
      : clock_(kNow),
        scoped_(clock_),
        folder_(fs::temp_directory_path() /
                ("tzor_control_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::create_directories(folder_);
    store_ = folder_ / "tzor_studio_ops.sqlite";
    runtime_ = make_shared_runtime_state(RuntimeConfig{}, store_.string());
    sink_ = std::make_shared<base::RecordingEventSink>();
    // The two broadcasts are the event and recording channels that the tests subscribe to, and the
    // sink stands for the UI.
    state_ =
        AppState::create(runtime_, store_, TextBroadcast(1024), TextBroadcast(64), sink_, false);
  }
  ~ControlFixture() override {
    // The overload with an error code is used so that a failed removal cannot throw out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  RuntimeState& rt() { return *runtime_->write(); }
  // Opens the same file that the state was given, so rows written through it are what the code
  // under test reads back.
  ops_store::Connection store() { return *ops_store::open_store(store_.string()); }

  // A live, idle device last seen 10 ms before the fixed time, hence the last_seen_ms of
  // 1699999999990 in the expected texts. Transport and staleness keep their defaults, which make
  // it a listed device.
  DeviceState device(std::uint16_t id) {
    DeviceState d;
    d.device_id = id;
    d.status = "online_idle";
    d.last_seen_ms = kNow - 10;
    return d;
  }

  // Declared before scoped_, which refers to it: members are built in this order and destroyed in
  // reverse, so the clock is there for as long as it is installed.
  base::FakeClock clock_;
  base::ScopedClock scoped_;
  fs::path folder_;
  fs::path store_;
  SharedRuntimeState runtime_;
  std::shared_ptr<base::RecordingEventSink> sink_;
  AppState state_;
};

// Pins the whole document for a fresh state. Lists are present but empty, times that never
// happened are 0 or null depending on the field, and the score is written as 0.0 and not 0.
TEST_F(ControlFixture, EmptyRuntimeSnapshot) {
  EXPECT_EQ(text(run(control::build_control_status(state_))),
            R"({"api_version":"v1","control":{"participants":[],"presenter_notes":[],)"
            R"("presenter_notes_updated_ms":0,"updated_ms":0},"devices":[],"gateways":[],)"
            R"("kind":"ingress.status","participants":[],"score":{"active_devices":0,)"
            R"("current":0.0,"last_updated_ms":0,"points":[]},"session":{"ended_at_ms":null,)"
            R"("id":1,"name":"default","notes":"","started_at_ms":null,"status":"idle"},)"
            R"("ts_ms":1700000000000})");
}

// Publications share builds under load; each must still see the change its caller made just
// before it asked, never a document that was already being built.
TEST_F(ControlFixture, APublishedSnapshotShowsTheChangeMadeBeforeIt) {
  // Without other callers, a published document is the same text as a direct build. The fixed
  // clock makes ts_ms equal in both.
  EXPECT_EQ(*run(control::published_control_status(state_)),
            text(run(control::build_control_status(state_))));

  // Enough devices that a build lasts long enough for the others to ask meanwhile.
  for (std::uint16_t id = 1000; id < 1400; ++id) rt().devices.emplace(id, device(id));
  constexpr int kThreads = 8, kRounds = 40;
  // One slot per thread, created before the threads start. Each thread touches just its own
  // element and the vector does not grow, so no lock is needed.
  std::vector<std::string> stale(kThreads);
  {
    // The jthreads join when this block ends, so the results are read only after the last thread
    // has written its own.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // The coroutine reads its captures through the lambda object. That temporary lives until
        // the full expression ends, and run() does not return before the coroutine has finished.
        run([&, t]() -> asio::awaitable<void> {
          const auto device = static_cast<std::uint16_t>(100 + t);
          // Ends a thread's rounds at its first miss, so the alias reported is the one that was
          // not found.
          for (int i = 0; i < kRounds && stale[t].empty(); ++i) {
            // Differs for every thread and round, for example 103-17, so a document built for an
            // earlier round cannot pass for the current one.
            const std::string alias = std::to_string(device) + "-" + std::to_string(i);
            // The write guard is a temporary and is released at the end of this statement, so the
            // change is complete before the snapshot is asked for.
            runtime_->write()->device_aliases[device] = alias;
            auto published = co_await control::published_control_status(state_);
            // Searches for the member with its quotes; a bare 103-1 would also be found inside
            // 103-17.
            if (published->find("\"alias\":\"" + alias + "\"") == std::string::npos)
              stale[t] = alias;
          }
        }());
      });
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(stale[t], "") << "thread " << t;
}

TEST_F(ControlFixture, DeviceEntriesLivePlaceholderAndNone) {
  {
    auto& s = rt();
    // Inserted out of order, while the expected list below is sorted by device id.
    for (std::uint16_t id : {7, 3, 12}) s.devices.emplace(id, device(id));
    // Device 8 has an alias and a live entry, but on the inactive transport. It must not show up
    // as live, nor as a placeholder on the strength of its alias.
    auto mock = device(8);
    mock.transport = Transport::Mock;
    s.devices.emplace(8, mock);
    s.device_aliases = {{5, "Five"}, {6, "Six"}, {8, "Eight"}, {12, "Twelve"}};
    // Gives device 6 a participant state beside its alias, and this keeps it from getting a
    // placeholder entry.
    IngressParticipantState p;
    p.device_id = 6;
    p.stage = "active";
    s.ingress_control.participants.emplace(6, p);
    auto gw_eth = GatewayState::make(1, kNow);
    auto gw_mock = GatewayState::make(2, kNow);
    gw_mock.transport = Transport::Mock;
    s.gateways.emplace(1, gw_eth);
    s.gateways.emplace(2, gw_mock);
  }
  Value snap = run(control::build_control_status(state_));
  std::vector<std::string> devices;
  // Folds each entry into id:kind:alias. The agreement member tells the kinds apart, as the
  // placeholder's shorter recording status does not have it.
  for (const auto& d : snap.find("devices")->as_array())
    devices.push_back(std::to_string(d.find("device_id")->as_unsigned()) + ":" +
                      (d.find("recording_status")->find("agreement") ? "live" : "placeholder") +
                      ":" + (d.find("alias")->is_null() ? "-" : d.find("alias")->as_string()));
  // 5 has only an alias; 6 has a participant state; 8 is of the inactive transport.
  EXPECT_EQ(devices, (std::vector<std::string>{"3:live:-", "5:placeholder:Five", "7:live:-",
                                               "12:live:Twelve"}));
  // The placeholder in full, found at index 1 between devices 3 and 7. It claims nothing about the
  // device: the readings are null, the recording status is unknown and stale is true.
  EXPECT_EQ(
      text(snap.find("devices")->as_array()[1]),
      R"({"alias":"Five","battery":null,"capability_flags":null,"device_id":5,)"
      R"("gateway_last_sync_ms":null,"gateway_ntp_synced":null,"gateway_skew_ms":null,)"
      R"("hr_bpm":null,"hr_held":false,"hr_valid":false,"main_confirmed_ms":null,"notes":[],)"
      R"("phase_status":"starting","protocol_status_flags":null,"protocol_status_seen_ms":null,)"
      R"("quality":null,"questionnaire":{},"recording_status":{"acquiring":false,)"
      R"("finalize_seq":null,"last_seen_ms":null,"sd_ok":false,"stale":true,)"
      R"("status":"unknown"},"time_trust_state":"unknown","wearer":null})");
  // The one participant is device 6, although it has no device entry. The list appears twice in
  // the document, and both copies must agree.
  ASSERT_EQ(snap.find("participants")->as_array().size(), 1u);
  EXPECT_EQ(*snap.find("participants"), *snap.find("control")->find("participants"));
  // Gateways are filtered by transport as devices are, so the mock gateway 2 is left out.
  ASSERT_EQ(snap.find("gateways")->as_array().size(), 1u);
  EXPECT_EQ(snap.find("gateways")->as_array()[0].find("gw_id")->as_unsigned(), 1u);
}

// Fixes every member of a live entry. Fields that were not set appear as null or false instead of
// being left out, so clients can count on the full set of names.
TEST_F(ControlFixture, DeviceControlSnapshotOfALiveDevice) {
  auto d = device(4);
  d.alias = "own";
  d.battery = 80;
  d.quality = 90;
  d.hr_bpm = 61;
  d.rr_ms = 980;
  d.resp_z_sample = -3;
  d.gateway_skew_ms = -12;
  d.gateway_ntp_synced = true;
  d.acquiring = true;
  d.finalize_seq = 2;
  // An intent to start without a report from the device gives the agreement pending, even though
  // the acquiring flag is set.
  d.recording.intent = RecordingIntent::Start;
  d.recording.intent_at_ms = kNow - 100;
  d.time_trust_state = TimeTrustState::GatewayTrusted;
  IngressParticipantState p;
  p.device_id = 4;
  // This stage is what makes phase_status read busy in the expected text.
  p.stage = "recovery";
  p.phase_status = PhaseStatus::Done;  // not used: the stage decides
  p.main_confirmed_ms = kNow - 5;
  // An explicit null stays null in the output; the empty object is the default for a device
  // without a participant state.
  p.questionnaire = Value();
  p.questionnaire_progress = Value::object({{"b", Value(1)}, {"a", Value(2)}});
  p.notes.push_back(IngressParticipantNote{9, "hi", "ui", kNow - 1, Value()});
  {
    auto& s = rt();
    s.devices.emplace(4, d);
    s.ingress_control.participants.emplace(4, p);
  }
  control::StudyInfoMap infos;
  std::optional<ops_store::StudyDefaults> defaults;
  // The guard is kept in a local so that the state remains held for reading while the snapshot is
  // built from it.
  auto g = runtime_->read();
  const control::SnapshotContext ctx{*g, infos, nullptr, defaults};
  EXPECT_EQ(text(control::device_control_snapshot(ctx, d)),
            R"({"alias":"own","anomaly_pct":null,"battery":80,"capability_flags":null,)"
            R"("contact_quality":null,"device_id":4,"electrode_detached":false,)"
            R"("gateway_last_sync_ms":null,"gateway_ntp_synced":true,"gateway_skew_ms":-12,)"
            R"("hr_bpm":61,"hr_confidence":null,"hr_held":false,"hr_valid":false,)"
            R"("main_confirmed_ms":1699999999995,"notes":[{"created_ms":1699999999999,)"
            R"("note_id":9,"source":"ui","text":"hi","value":null}],"phase_status":"busy",)"
            R"("protocol_status_flags":null,"protocol_status_seen_ms":null,"quality":90,)"
            R"("questionnaire":null,"questionnaire_progress":{"a":2,"b":1},)"
            R"("questionnaire_status":null,"recording_status":{"acquiring":true,)"
            R"("agreement":"pending","device_actual":null,"device_summary_at_ms":null,)"
            R"("finalize_seq":2,"intent":"start","intent_at_ms":1699999999900,)"
            R"("last_seen_ms":1699999999990,"sd_ok":false,"stale":false,"status":"online_idle"},)"
            R"("resp_age_ms":null,"resp_confidence":null,"resp_envelope":null,"resp_flags":null,)"
            R"("resp_interval_ms":null,"resp_invalidation_reason":null,"resp_phase_deg":null,)"
            R"("resp_rate_bpm":null,"resp_signal_quality":null,"resp_source":null,)"
            R"("resp_z_sample":-3,"resp_z_signal_quality":null,"rr_ms":980,)"
            R"("time_trust_state":"gateway_trusted","wearer":null})");
}

// The alias table wins over the device's own alias, which is used only when the table has no
// entry; with neither, the member is null.
TEST_F(ControlFixture, DeviceWithoutParticipantStateAndAliasPrecedence) {
  struct Case {
    std::optional<std::string> own_alias;
    std::optional<std::string> table_alias;
    const char* alias_json;
  };
  const Case cases[] = {
      {"own", "table", R"("table")"},
      {"own", std::nullopt, R"("own")"},
      {std::nullopt, std::nullopt, "null"},
  };
  control::StudyInfoMap infos;
  std::optional<ops_store::StudyDefaults> defaults;
  for (const auto& c : cases) {
    // A new state for each case, so an alias entered for one case cannot leak into the next.
    RuntimeState s(RuntimeConfig{}, "");
    auto d = device(2);
    d.alias = c.own_alias;
    if (c.table_alias) s.device_aliases.emplace(2, *c.table_alias);
    const control::SnapshotContext ctx{s, infos, nullptr, defaults};
    Value snap = control::device_control_snapshot(ctx, d);
    EXPECT_EQ(text(*snap.find("alias")), c.alias_json);
    // Without a participant state the entry falls back to empty containers, null times and the
    // phase starting.
    EXPECT_EQ(text(*snap.find("notes")), "[]");
    EXPECT_EQ(text(*snap.find("questionnaire")), "{}");
    EXPECT_EQ(text(*snap.find("questionnaire_progress")), "{}");
    EXPECT_EQ(text(*snap.find("phase_status")), R"("starting")");
    EXPECT_TRUE(snap.find("main_confirmed_ms")->is_null());
    EXPECT_TRUE(snap.find("wearer")->is_null());
    // The same number of members as the fully written entry in the test above. A member added to
    // the snapshot changes this count as well as that text.
    EXPECT_EQ(snap.as_object().size(), 39u);
  }
}

// Confirmed requires both an intent and a matching report. Without an intent the verdict is
// no_intent even while the device records, and an intent without a report stays pending, for stop
// as well as start.
TEST(ControlRecordingStatus, IntentActualAndAgreement) {
  struct Case {
    std::optional<RecordingIntent> intent;
    std::optional<RecordingActual> actual;
    const char* expected;  // intent, device_actual, agreement
  };
  using I = RecordingIntent;
  using A = RecordingActual;
  const Case cases[] = {
      {std::nullopt, std::nullopt, R"(null null "no_intent")"},
      {std::nullopt, A::Recording, R"(null "recording" "no_intent")"},
      {I::Start, A::Recording, R"("start" "recording" "confirmed")"},
      {I::Start, A::Idle, R"("start" "idle" "pending")"},
      {I::Start, std::nullopt, R"("start" null "pending")"},
      {I::Stop, A::Idle, R"("stop" "idle" "confirmed")"},
      {I::Stop, A::Recording, R"("stop" "recording" "pending")"},
      {I::Stop, std::nullopt, R"("stop" null "pending")"},
  };
  for (const auto& c : cases) {
    DeviceState d;
    d.recording.intent = c.intent;
    d.recording.device_actual = c.actual;
    Value o = control::recording_status_object(d);
    EXPECT_EQ(text(*o.find("intent")) + " " + text(*o.find("device_actual")) + " " +
                  text(*o.find("agreement")),
              c.expected);
  }
  // A device with almost nothing set. The status text is passed on without touching the acquiring
  // flag, which stays false beside online_acquiring, and a last_seen_ms of 0 is written as 0 and
  // not as null.
  DeviceState d;
  d.device_id = 9;
  d.status = "online_acquiring";
  d.recording.device_summary_at_ms = 5;
  EXPECT_EQ(text(control::recording_status_entry(d)),
            R"({"device_id":9,"recording_status":{"acquiring":false,"agreement":"no_intent",)"
            R"("device_actual":null,"device_summary_at_ms":5,"finalize_seq":null,"intent":null,)"
            R"("intent_at_ms":null,"last_seen_ms":0,"sd_ok":false,"stale":false,)"
            R"("status":"online_acquiring"}})");
}

// A listed device is on the active transport, is not stale, and its status is not exactly offline.
// The comparison is literal, so Offline and the variant with a trailing blank are still listed.
TEST(ControlListBuilders, ListedDevicesAndGatewayDevices) {
  struct Case {
    Transport transport;
    bool stale;
    const char* status;
    bool listed;
  };
  const Case cases[] = {
      {Transport::Ethernet, false, "online_idle", true},
      {Transport::Ethernet, false, "Offline", true},
      {Transport::Ethernet, false, "offline ", true},
      {Transport::Ethernet, false, "offline", false},
      {Transport::Ethernet, true, "online_idle", false},
      {Transport::Mock, false, "online_idle", false},
  };
  std::map<std::uint16_t, DeviceState> devices;
  std::vector<std::uint16_t> expected_listed;
  std::uint16_t id = 0;
  for (const auto& c : cases) {
    DeviceState d;
    // Ids run from 1 to 6 in table order, which is how the lists below refer back to the rows.
    d.device_id = ++id;
    d.transport = c.transport;
    d.stale = c.stale;
    d.status = c.status;
    // The same gateway for all six devices, so that only staleness can separate them in the
    // gateway list below.
    d.gw_last = 3;
    devices.emplace(id, d);
    EXPECT_EQ(control::is_listed_device(d, Transport::Ethernet), c.listed) << c.status;
    if (c.listed) expected_listed.push_back(id);
  }
  std::vector<std::uint16_t> listed;
  for (const auto& d : control::collect_listed_devices(devices, Transport::Ethernet))
    listed.push_back(d.device_id);
  EXPECT_EQ(listed, expected_listed);
  // Uses the same filter as the list of devices, so both have three entries, for ids 1 to 3.
  EXPECT_EQ(control::collect_recording_statuses(devices, Transport::Ethernet).size(),
            expected_listed.size());
  // Transport and status are not looked at for the gateway's devices; staleness is.
  EXPECT_EQ(control::collect_gateway_live_devices(devices, 3),
            (std::vector<std::uint16_t>{1, 2, 3, 4, 6}));
  // No device was last seen at gateway 4, so the result is empty and not an error.
  EXPECT_TRUE(control::collect_gateway_live_devices(devices, 4).empty());
  EXPECT_EQ(text(control::collect_slice({"a", "b"})), R"(["a","b"])");
  // No device at all gives an empty list rather than a list with an empty entry.
  EXPECT_TRUE(control::single_recording_status(std::nullopt).empty());
}

// The session is the third member here. Since the fingerprint ignores it, a changed session has to
// be found by comparing sessions, which the session_mismatch verdict below covers.
TEST(StudyInfoFingerprint, SessionIsNotPartOfIt) {
  EffectiveStudyInfo e{"abc", "", "", "", ""};
  // A literal value and not a computed one, so a change to the algorithm or to the order of the
  // fields is noticed here.
  EXPECT_EQ(study_info_fingerprint(e), "965e5557");
  e.session = "other";
  EXPECT_EQ(study_info_fingerprint(e), "965e5557");
  e.comment = "c";
  EXPECT_NE(study_info_fingerprint(e), "965e5557");
}

TEST(StudyInfoReadiness, Verdicts) {
  // The verdict on a row that is being sent depends on its age, so the current time has to be
  // fixed.
  base::FakeClock clock(kNow);
  base::ScopedClock scoped(clock);
  // The 4 is the defaults revision that the provisioning row repeats below; likewise the 7 in the
  // next line is the study info revision.
  const ops_store::StudyDefaults defaults{"Study", "S1", 4, 0, std::nullopt, true};
  const ParticipantStudyInfo info{"note", "42", 10, "studio", 7};
  const EffectiveStudyInfo effective{"P1", "Study", "S1", "note", "42"};
  Participant assigned;
  assigned.participant_id = "P1";
  assigned.assigned_device_id = 3;
  assigned.assignment_revision = 2;
  Participant unassigned = assigned;
  unassigned.assigned_device_id.reset();

  // A row that agrees with the participant, the defaults and the study info in every compared
  // value, and so gives verified. The cases below break one agreement at a time.
  ops_store::StudyDeviceProvisioning match;
  match.device_id = 3;
  match.participant_id = "P1";
  match.assignment_revision = 2;
  match.defaults_revision = 4;
  match.study_info_revision = 7;
  match.provisioning_status = ops_store::StudyInfoProvisioningStatus::Verified;
  // Computed from the effective values, so this row follows along if the fingerprint changes. The
  // observed one is set equal to it, as if the device had confirmed it.
  match.expected_fingerprint = study_info_fingerprint(effective);
  match.observed_fingerprint = match.expected_fingerprint;
  match.current_session = "S1";
  match.desired_session = "S1";
  match.verified_at_ms = kNow - 1000;
  // Changes a copy, so the cases do not affect one another, and wraps it in the optional that the
  // function takes.
  auto with = [&](auto change) {
    auto row = match;
    change(row);
    return std::optional(row);
  };
  using PS = ops_store::StudyInfoProvisioningStatus;

  struct Case {
    const char* name;
    // A reference to one of the two participants above, which live until the end of the test and
    // thus outlast the table.
    const Participant& participant;
    std::optional<ops_store::StudyDefaults> defaults;
    std::optional<ParticipantStudyInfo> info;
    std::optional<ops_store::StudyDeviceProvisioning> row;
    const char* expected;
  };
  // The cases follow the order of the verdict. Completeness comes first: even a matching row gives
  // incomplete when the study name is blank or the distance is missing. Then come the device, the
  // existence of a row, and its contents. Missing defaults have a blocking reason of their own,
  // and the time of the last verification is reported along with a blocked verdict.
  const Case cases[] = {
      {"no defaults", assigned, std::nullopt, info, std::nullopt,
       R"({"data_complete":false,"missing_fields":["default_study","default_session"],)"
       R"("provisioning_status":"incomplete","can_start_recording":false,)"
       R"("blocking_reason":"defaults_missing","blocking_message":"Study info is incomplete.",)"
       R"("device_id":3})"},
      {"blank study, no distance", assigned,
       ops_store::StudyDefaults{"  ", "S1", 4, 0, std::nullopt, true},
       ParticipantStudyInfo{"c", std::nullopt, 1, "s", 1}, match,
       R"({"data_complete":false,"missing_fields":["default_study","electrode_distance"],)"
       R"("provisioning_status":"incomplete","can_start_recording":false,)"
       R"("blocking_reason":"missing_fields","blocking_message":"Study info is incomplete.",)"
       R"("device_id":3,"verified_at_ms":1699999999000})"},
      {"no device", unassigned, defaults, info, std::nullopt,
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"complete_unassigned",)"
       R"("can_start_recording":false,"blocking_reason":"device_unassigned",)"
       R"("blocking_message":"Assign a device before sending Study Info."})"},
      {"no row", assigned, defaults, info, std::nullopt,
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"ready_to_send",)"
       R"("can_start_recording":false,"blocking_reason":"not_sent",)"
       R"("blocking_message":"Waiting for Studio to send and verify Study Info.","device_id":3})"},
      {"verified", assigned, defaults, info, match,
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"verified",)"
       R"("can_start_recording":true,"device_id":3,"verified_at_ms":1699999999000})"},
      {"study info revised", assigned, defaults,
       ParticipantStudyInfo{"note", "42", 10, "studio", 8}, match,
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"stale",)"
       R"("can_start_recording":false,"blocking_reason":"participant_changed",)"
       R"("blocking_message":"Study Info changed and must be sent again.","device_id":3,)"
       R"("verified_at_ms":1699999999000})"},
      {"no observed fingerprint", assigned, defaults, info,
       with([](auto& r) { r.observed_fingerprint.reset(); }),
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"stale",)"
       R"("can_start_recording":false,"blocking_reason":"fingerprint_mismatch",)"
       R"("blocking_message":"Study Info changed and must be sent again.","device_id":3,)"
       R"("verified_at_ms":1699999999000})"},
      {"assignment first", assigned, defaults, info, with([](auto& r) {
         // Two disagreements at once, in assignment and session. The expected reason is
         // assignment_changed, so the assignment is compared before the session.
         r.assignment_revision = 1;
         r.desired_session = "other";
       }),
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"stale",)"
       R"("can_start_recording":false,"blocking_reason":"assignment_changed",)"
       R"("blocking_message":"Study Info changed and must be sent again.","device_id":3,)"
       R"("verified_at_ms":1699999999000})"},
      {"session", assigned, defaults, info, with([](auto& r) { r.desired_session = "S2"; }),
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"stale",)"
       R"("can_start_recording":false,"blocking_reason":"session_mismatch",)"
       R"("blocking_message":"Study Info changed and must be sent again.","device_id":3,)"
       R"("verified_at_ms":1699999999000})"},
      {"ready row matching", assigned, defaults, info,
       with([](auto& r) { r.provisioning_status = PS::ReadyToSend; }),
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"stale",)"
       R"("can_start_recording":false,"blocking_reason":"device_not_verified",)"
       R"("blocking_message":"Study Info changed and must be sent again.","device_id":3,)"
       R"("verified_at_ms":1699999999000})"},
      {"sending 300000 ms", assigned, defaults, info, with([](auto& r) {
         // An attempt exactly 300000 ms old still counts as being sent: the limit itself is
         // included.
         r.provisioning_status = PS::Sending;
         r.attempted_at_ms = kNow - 300000;
         r.verified_at_ms.reset();
       }),
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"sending",)"
       R"("can_start_recording":false,"blocking_reason":"sending",)"
       R"("blocking_message":"Study Info is currently being sent and verified.","device_id":3})"},
      {"sending 300001 ms", assigned, defaults, info, with([](auto& r) {
         // One millisecond more and the attempt counts as interrupted. The status becomes stale
         // with a message of its own, so a send that never finished does not block for good.
         r.provisioning_status = PS::Sending;
         r.attempted_at_ms = kNow - 300001;
         r.verified_at_ms.reset();
       }),
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"stale",)"
       R"("can_start_recording":false,"blocking_reason":"device_not_verified",)"
       R"("blocking_message":"Study Info send was interrupted and must be rechecked or sent again.",)"
       R"("device_id":3})"},
      {"failed without text", assigned, defaults, info, with([](auto& r) {
         // Only an error code and no text, so the message falls back to a fixed sentence while the
         // code is passed on.
         r.provisioning_status = PS::Failed;
         r.last_error_code = "timeout";
         r.verified_at_ms.reset();
       }),
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"failed",)"
       R"("can_start_recording":false,"blocking_reason":"last_send_failed",)"
       R"("blocking_message":"Study Info verification failed.","device_id":3,)"
       R"("last_error_code":"timeout"})"},
      {"failed with text", assigned, defaults, info, with([](auto& r) {
         // The stored error text takes the place of the fixed sentence and is also reported under
         // its own name.
         r.provisioning_status = PS::Failed;
         r.last_error_message = "no ack";
         r.verified_at_ms.reset();
       }),
       R"({"data_complete":true,"missing_fields":[],"provisioning_status":"failed",)"
       R"("can_start_recording":false,"blocking_reason":"last_send_failed",)"
       R"("blocking_message":"no ack","device_id":3,"last_error_message":"no ack"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        to_json(control::compute_study_info_readiness(c.participant, c.defaults, c.info, c.row)),
        c.expected)
        << c.name;

  // Study info and defaults are both needed; with either one missing there is no effective record,
  // not even a partial one.
  EXPECT_FALSE(control::build_effective_study_info("P1", defaults, std::nullopt));
  EXPECT_FALSE(control::build_effective_study_info("P1", std::nullopt, info));
  // A missing comment becomes an empty string, as the comment is optional. The distance is passed
  // on as text.
  EXPECT_EQ(control::build_effective_study_info("P1", defaults,
                                                ParticipantStudyInfo{.electrode_distance = "9"}),
            (EffectiveStudyInfo{"P1", "Study", "S1", "", "9"}));
}

// The limits are tested on both sides: a comment of 64 bytes passes and 65 fails, a distance of 16
// digits passes and 17 fails. Validation does not trim, so a distance with a leading blank is
// refused, and so is an empty one, whereas a comment of blanks is valid. When both are wrong, the
// comment's error is the one returned.
TEST(StudyInfoInputChecks, ValidateAndNormalize) {
  const std::string comment_error =
      "study_info.comment must be empty or at most 64 printable ASCII bytes and must not "
      "contain =, ;, or |";
  const std::string distance_error = "study_info.electrode_distance must match ^[1-9][0-9]{0,15}$";
  struct Case {
    std::optional<std::string> comment;
    std::optional<std::string> distance;
    std::string error;  // "" valid
  };
  const Case cases[] = {
      {std::string(64, 'a'), std::nullopt, ""},
      {std::string(65, 'a'), std::nullopt, comment_error},
      {"a=b", std::nullopt, comment_error},
      {"a\tb", std::nullopt, comment_error},
      {"caf\xc3\xa9", std::nullopt, comment_error},
      {"   ", std::nullopt, ""},
      {"", "42", ""},
      {std::nullopt, "0", distance_error},
      {std::nullopt, "01", distance_error},
      {std::nullopt, " 12", distance_error},
      {std::nullopt, "", distance_error},
      {std::nullopt, std::string(17, '1'), distance_error},
      {std::nullopt, "1" + std::string(15, '0'), ""},
      {"a|b", "0", comment_error},
  };
  for (const auto& c : cases) {
    auto e = control::validate_study_info(documents::StudyInfoInput{c.comment, c.distance});
    EXPECT_EQ(e.value_or(""), c.error)
        << c.comment.value_or("-") << " " << c.distance.value_or("-");
  }
  // No study info in the request is valid, since it means that nothing is to be changed.
  EXPECT_FALSE(control::validate_study_info(std::nullopt));
  // Trims the ends and leaves the blank between the words alone.
  EXPECT_EQ(control::normalize_study_info_comment("  hello there "), "hello there");
}

// A merge that changes something writes a new time, source and revision. The revision is the
// larger of the current time and the stored revision plus one: at 9000 over a stored 5000 it
// becomes 9000, but at 10 it becomes 5001, so it grows even if the clock went back.
TEST(StudyInfoInputChecks, Merge) {
  using In = documents::StudyInfoInput;
  // Comment, distance, time, source and revision. The revision is far above the time of 100 so
  // that the two cannot be confused in the results.
  const ParticipantStudyInfo stored{"old", "40", 100, "ui", 5000};
  struct Case {
    const char* name;
    std::optional<In> input;
    std::optional<std::string> fallback;
    std::int64_t now;
    std::optional<ParticipantStudyInfo> existing;
    std::optional<ParticipantStudyInfo> expected;
  };
  // A missing comment keeps the stored one while a blank comment clears it. The fallback distance
  // is used only when the input has none or an invalid one. If the values come out as they were,
  // the stored record is returned with its old time, source and revision. With nothing stored and
  // a time of 0 the revision starts at 1.
  const Case cases[] = {
      {"nothing over stored", std::nullopt, std::nullopt, 9000, stored, stored},
      {"nothing, nothing stored", In{}, std::nullopt, 9000, std::nullopt, std::nullopt},
      {"new record", In{"  hi ", "42"}, std::nullopt, 9000, std::nullopt,
       ParticipantStudyInfo{"hi", "42", 9000, "studio", 9000}},
      {"fallback distance", In{}, "35", 0, std::nullopt,
       ParticipantStudyInfo{std::nullopt, "35", 0, "studio", 1}},
      {"valid input beats fallback", In{std::nullopt, "41"}, "35", 9000, stored,
       ParticipantStudyInfo{"old", "41", 9000, "studio", 9000}},
      {"invalid input takes fallback", In{std::nullopt, "0"}, "35", 9000, stored,
       ParticipantStudyInfo{"old", "35", 9000, "studio", 9000}},
      {"blank comment clears", In{"   ", std::nullopt}, std::nullopt, 9000, stored,
       ParticipantStudyInfo{std::nullopt, "40", 9000, "studio", 9000}},
      {"same values unchanged", In{"old", "40"}, std::nullopt, 9000, stored, stored},
      {"earlier change", In{"new", std::nullopt}, std::nullopt, 10, stored,
       ParticipantStudyInfo{"new", "40", 10, "studio", 5001}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        control::merge_participant_study_info(c.input, c.fallback, c.now, std::nullopt, c.existing),
        c.expected)
        << c.name;
  // A given source is taken over; the cases above pass none and get studio.
  EXPECT_EQ(control::merge_participant_study_info(In{"x", std::nullopt}, std::nullopt, 3, "api",
                                                  std::nullopt)
                ->source,
            "api");
}

// Three wearers tell apart where the study info comes from: a roster member with a store row, one
// without, and an id the roster does not know.
TEST_F(ControlFixture, WearerStudyRefreshFromTheStore) {
  {
    auto conn = store();
    ASSERT_TRUE(ops_store::save_study_defaults(conn, {"Study", "S1", 4, 0, std::nullopt, true}));
    ASSERT_TRUE(ops_store::upsert_participant_study_info(conn, "P1", {"c", "42", 1, "ui", 7}));
    // A row that must not be used: the id is missing from the roster, so the snapshot should leave
    // that wearer alone.
    ASSERT_TRUE(
        ops_store::upsert_participant_study_info(conn, "STRANGER", {"c", "42", 1, "ui", 7}));
    // Agrees with the roster entry and the stored revisions: assignment 2, defaults 4, study info
    // 7. If one of them is changed without the other, the verdict is no longer verified.
    ops_store::StudyDeviceProvisioning row;
    row.device_id = 3;
    row.participant_id = "P1";
    row.assignment_revision = 2;
    row.defaults_revision = 4;
    row.study_info_revision = 7;
    row.provisioning_status = ops_store::StudyInfoProvisioningStatus::Verified;
    // Taken from the values in the store, comment c and distance 42, and not from those the wearer
    // holds.
    row.expected_fingerprint = study_info_fingerprint({"P1", "Study", "S1", "c", "42"});
    row.observed_fingerprint = row.expected_fingerprint;
    row.current_session = "S1";
    row.desired_session = "S1";
    ASSERT_TRUE(ops_store::upsert_study_device_provisioning(conn, row));
  }
  // Differs from the store in each value, so the output shows which of the two was used.
  ParticipantStudyInfo held{"held", "9", 1, "ui", 1};
  auto wearer = [&](const char* id) {
    IngressWearerAssignment w;
    w.wearer_id = id;
    w.wearer_name = id;
    w.study_info = held;
    return w;
  };
  {
    auto& s = rt();
    Participant p1;
    p1.participant_id = "P1";
    // The roster assigns device 3, while the loop below puts this wearer at device 1. The
    // provisioning row is for device 3, so the verified verdict shows that the roster's assignment
    // is the one followed.
    p1.assigned_device_id = 3;
    p1.assignment_revision = 2;
    Participant p2;
    p2.participant_id = "P2";
    s.roster.emplace("P1", p1);
    s.roster.emplace("P2", p2);
    const char* ids[] = {"P1", "P2", "STRANGER"};
    // Devices 1, 2 and 3 get P1, P2 and STRANGER. The snapshot lists them by device id, so the
    // indexes 0 to 2 below follow the same order.
    for (std::uint16_t dev = 1; dev <= 3; ++dev) {
      IngressParticipantState st;
      st.device_id = dev;
      st.stage = "preparation";
      st.wearer = wearer(ids[dev - 1]);
      s.ingress_control.participants.emplace(dev, st);
    }
  }
  Value snap = run(control::build_control_status(state_));
  const auto& parts = snap.find("participants")->as_array();
  ASSERT_EQ(parts.size(), 3u);
  // Returns a dash when the wearer has no readiness member, which tells an absent verdict from any
  // real one.
  auto readiness = [&](std::size_t i) {
    const Value* r = parts[i].find("wearer")->find("study_info_readiness");
    return r ? r->find("provisioning_status")->as_string() : std::string("-");
  };
  // P1: the store's row, verified through its provisioning row.
  EXPECT_EQ(
      text(*parts[0].find("wearer")->find("study_info")),
      R"({"comment":"c","electrode_distance":"42","revision":7,"source":"ui","updated_ms":1})");
  EXPECT_EQ(readiness(0), "verified");
  // P2: in the roster without a row or a device; the held study info is dropped.
  EXPECT_EQ(parts[1].find("wearer")->find("study_info"), nullptr);
  // Defaults are stored, but without a row of study info the electrode distance is missing, and
  // that is decided before the missing device.
  EXPECT_EQ(readiness(1), "incomplete");
  // Not in the roster: left as held, even with a row in the store.
  EXPECT_EQ(
      text(*parts[2].find("wearer")->find("study_info")),
      R"({"comment":"held","electrode_distance":"9","revision":1,"source":"ui","updated_ms":1})");
  // No verdict is worked out for someone outside the roster.
  EXPECT_EQ(readiness(2), "-");
}

// The snapshot treats a store it cannot open like one without rows and still answers. The
// participant listing, in contrast, reports the failure.
TEST_F(ControlFixture, UnreadableStoreStillGivesASnapshot) {
  fs::create_directories(store_);  // a folder where the file should be
  {
    auto& s = rt();
    Participant p1;
    p1.participant_id = "P1";
    p1.assigned_device_id = 3;
    s.roster.emplace("P1", p1);
    IngressParticipantState st;
    st.device_id = 3;
    IngressWearerAssignment w;
    w.wearer_id = "P1";
    w.study_info = ParticipantStudyInfo{"held", "9", 1, "ui", 1};
    st.wearer = w;
    s.ingress_control.participants.emplace(3, st);
  }
  Value snap = run(control::build_control_status(state_));
  const Value& w = *snap.find("participants")->as_array()[0].find("wearer");
  // Dropped even though the wearer held a value: for a roster member only the store's row counts,
  // and none could be read.
  EXPECT_EQ(w.find("study_info"), nullptr);
  EXPECT_EQ(w.find("effective_study_info"), nullptr);
  // The defaults come from the store as well, so they count as missing and recording stays
  // blocked.
  EXPECT_EQ(w.find("study_info_readiness")->find("blocking_reason")->as_string(),
            "defaults_missing");
}

TEST_F(ControlFixture, PublishRecordingStatus) {
  {
    auto& s = rt();
    s.devices.emplace(1, device(1));
    auto stale = device(2);
    stale.stale = true;
    s.devices.emplace(2, stale);
  }
  // Subscribed before the first publication, so that each message can be picked up right after it
  // is sent.
  auto rx = state_.recording_tx->subscribe();
  struct Case {
    // An empty value asks for all listed devices, a number for that one device.
    std::optional<std::uint16_t> device;
    const char* devices;
  };
  // Kept in a named string because the table holds pointers into it.
  const std::string one =
      R"([{"device_id":1,"recording_status":{"acquiring":false,"agreement":"no_intent",)"
      R"("device_actual":null,"device_summary_at_ms":null,"finalize_seq":null,"intent":null,)"
      R"("intent_at_ms":null,"last_seen_ms":1699999999990,"sd_ok":false,"stale":false,)"
      R"("status":"online_idle"}}])";
  // The stale device 2 and the unknown 99 both give an empty list. The message is published all
  // the same, so a subscriber learns that there is nothing to show.
  const Case cases[] = {{1, one.c_str()}, {2, "[]"}, {99, "[]"}, {std::nullopt, one.c_str()}};
  for (const auto& c : cases) {
    run(control::publish_recording_status(state_, c.device));
    auto got = rx.try_recv();
    ASSERT_TRUE(got.has_value());
    const std::string expected = std::string(R"({"devices":)") + c.devices +
                                 R"(,"kind":"recording.status","ts_ms":1700000000000})";
    EXPECT_EQ(*got, expected);
    // The UI receives exactly the text that went to the channel.
    EXPECT_EQ(sink_->payloads("ingress/recording-status").back(), expected);
  }
}

TEST_F(ControlFixture, PublishControlEventInOrder) {
  rt().devices.emplace(5, device(5));
  // Both subscriptions have to come before the publication, or the messages would be gone by the
  // time they are read.
  auto status_rx = state_.event_tx->subscribe();
  auto recording_rx = state_.recording_tx->subscribe();
  run(control::publish_control_event(state_, "confirm_main", 5, "external",
                                     Value::object({{"client_id", Value("c1")}}), Value::object(),
                                     std::string("req-1")));
  auto event = status_rx.try_recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, R"({"client":{"client_id":"c1"},"command":"confirm_main","device_id":5,)"
                    R"("kind":"ingress.control","request_id":"req-1","source":"external",)"
                    R"("ts_ms":1700000000000,"value":{}})");
  // Follows the command on the same channel, so a client that sees a command gets the resulting
  // state right after it.
  auto snapshot = status_rx.try_recv();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(json::parse(*snapshot)->find("kind")->as_string(), "ingress.status");
  // Exactly two messages belong on this channel; the recording status has a channel of its own.
  EXPECT_FALSE(status_rx.try_recv().has_value());
  ASSERT_TRUE(recording_rx.try_recv().has_value());

  std::vector<std::string> names;
  for (const auto& e : sink_->events()) names.push_back(e.name);
  // The order matters to the UI as well: the command, then the control state, then the recording
  // status.
  EXPECT_EQ(names, (std::vector<std::string>{"ingress/control-command", "ingress/control-state",
                                             "ingress/recording-status"}));
  EXPECT_EQ(sink_->payloads("ingress/control-command")[0], *event);
  // The UI gets the control state alone and not the full snapshot, with participants as an object
  // instead of a list and the members in a fixed order that is not alphabetical.
  EXPECT_EQ(
      sink_->payloads("ingress/control-state")[0],
      R"({"participants":{},"updated_ms":0,"presenter_notes":[],"presenter_notes_updated_ms":0})");
}

TEST_F(ControlFixture, PublishControlEventWithoutUi) {
  // Takes the sink out of the state. The fixture keeps its own pointer, so it can still show at
  // the end that nothing was delivered.
  state_.app_handle.reset();
  auto status_rx = state_.event_tx->subscribe();
  auto recording_rx = state_.recording_tx->subscribe();
  run(control::publish_control_event(state_, "note", 0, "external", std::nullopt, Value("x"),
                                     std::nullopt));
  auto event = status_rx.try_recv();
  ASSERT_TRUE(event.has_value());
  // A missing client and a missing request id are written as null, and device 0 is kept as a
  // number and not treated as absent.
  EXPECT_EQ(*event, R"({"client":null,"command":"note","device_id":0,"kind":"ingress.control",)"
                    R"("request_id":null,"source":"external","ts_ms":1700000000000,"value":"x"})");
  EXPECT_TRUE(status_rx.try_recv().has_value());
  ASSERT_TRUE(recording_rx.try_recv().has_value());
  EXPECT_TRUE(sink_->events().empty());
}

// One entry is written to both errors and warnings. Extra members are laid over it, so the given
// code replaces stage_conflict with over.
TEST(ControlAnswers, ErrorBody) {
  const Value client = Value::object({{"client_id", Value("c")}});
  Response with_device =
      control_error_body(409, "confirm_main", 7, "external", client, "stage_conflict", "not active",
                         {{"field", Value("stage")}, {"code", Value("over")}});
  EXPECT_EQ(with_device.status, 409);
  EXPECT_EQ(
      with_device.body,
      R"({"client":{"client_id":"c"},"command":"confirm_main","debug":[],"device_id":7,)"
      R"("errors":[{"code":"over","device_id":7,"field":"stage","message":"not active"}],)"
      R"("ok":false,"source":"external","state":null,)"
      R"("warnings":[{"code":"over","device_id":7,"field":"stage","message":"not active"}]})");
  Response without = control_error_body(400, "note", std::nullopt, "ui", std::nullopt,
                                        "missing_device_id", "device_id is required");
  // Without a device the top level says null, while the entries leave the member out altogether.
  EXPECT_EQ(without.body,
            R"({"client":null,"command":"note","debug":[],"device_id":null,)"
            R"("errors":[{"code":"missing_device_id","message":"device_id is required"}],)"
            R"("ok":false,"source":"ui","state":null,)"
            R"("warnings":[{"code":"missing_device_id","message":"device_id is required"}]})");
}

TEST(ControlAnswers, ParticipantRowFromControlState) {
  IngressParticipantState st;
  st.device_id = 4;
  st.stage = "active";
  st.updated_ms = 50;
  st.participant_uid = "uid-1";
  st.questionnaire = Value();
  st.questionnaire_progress = Value::object();
  st.notes.push_back(IngressParticipantNote{1, "t", "s", 2, Value()});

  // The flag asks for the wearer's fields too. With no wearer in the state they stay unset and do
  // not become empty strings.
  auto bare = participants::participant_row_from_control_state(st, true);  // no wearer assigned
  EXPECT_EQ(bare.device_id, 4);
  EXPECT_EQ(bare.stage, "active");
  // Written even when absent, so a stored confirmation is cleared.
  EXPECT_EQ(bare.main_confirmed_ms, std::optional<std::optional<std::int64_t>>(std::in_place));
  EXPECT_EQ(bare.participant_uid, "uid-1");
  EXPECT_EQ(bare.questionnaire, Value());
  ASSERT_TRUE(bare.notes);
  EXPECT_EQ(bare.notes->size(), 1u);
  EXPECT_FALSE(bare.wearer_name || bare.wearer_id || bare.metadata || bare.assigned_ms);

  IngressWearerAssignment w;
  w.wearer_id = "P1";
  w.wearer_name = "Ann";
  // A value of the wrong type is not used as the image URL, but the metadata as a whole is still
  // copied unchanged.
  w.metadata = Value::object({{"profile_image_url", Value(5)}});
  w.assigned_ms = 9;
  w.study_id = "S";
  st.wearer = w;
  auto with = participants::participant_row_from_control_state(st, true);
  EXPECT_EQ(with.wearer_id, "P1");
  EXPECT_EQ(with.wearer_name, "Ann");
  EXPECT_FALSE(with.profile_image_url);  // a number is no URL
  EXPECT_EQ(with.metadata, w.metadata);
  EXPECT_EQ(with.assigned_ms, 9);
  EXPECT_EQ(with.study_id, "S");
  w.metadata = Value::object({{"profile_image_url", Value("http://x/p.png")}});
  // The state holds a copy of the assignment, so the changed metadata has to be assigned again.
  st.wearer = w;
  EXPECT_EQ(participants::participant_row_from_control_state(st, true).profile_image_url,
            "http://x/p.png");
  // The state does have a wearer at this point, so it is the flag alone that keeps the name out.
  EXPECT_FALSE(participants::participant_row_from_control_state(st, false).wearer_name);
}

TEST_F(ControlFixture, ParticipantListingWithStudyInfo) {
  {
    auto conn = store();
    ASSERT_TRUE(ops_store::save_study_defaults(conn, {"Study", "S1", 4, 0, std::nullopt, true}));
    ops_store::ParticipantRecord a;
    a.participant_id = "A";
    a.participant_uid = "uid-a";
    a.display_name = "Ann";
    a.created_ms = 1;
    a.updated_ms = 1;
    a.assigned_device_id = 3;
    a.assignment_revision = 2;
    // Starts as a copy of A, so what is not set again stays the same: updated_ms remains 1 and the
    // assignment revision remains 2 even though the device is removed.
    ops_store::ParticipantRecord b = a;
    b.participant_id = "B";
    b.participant_uid = "uid-b";
    b.display_name = "Bob";
    b.created_ms = 2;
    b.assigned_device_id.reset();
    ASSERT_TRUE(ops_store::upsert_participant_record(conn, a));
    ASSERT_TRUE(ops_store::upsert_participant_record(conn, b));
    // Only B gets study info. It has no comment, so study_info leaves that member out while
    // effective_study_info shows an empty string.
    ASSERT_TRUE(
        ops_store::upsert_participant_study_info(conn, "B", {std::nullopt, "42", 3, "ui", 3}));
  }
  auto list = run(read_participant_study_infos(state_));
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  // With the distance present and defaults stored, the data is complete, so what still blocks B is
  // the missing device.
  EXPECT_EQ(to_json((*list)[1]),
            R"({"participant_id":"B","participant_uid":"uid-b","display_name":"Bob",)"
            R"("status":"registered","assigned_device_id":null,"phase_status":"starting",)"
            R"("created_ms":2,"updated_ms":1,"started_ms":null,"finished_ms":null,)"
            R"("assignment_revision":2,"study_info":{"electrode_distance":"42","updated_ms":3,)"
            R"("source":"ui","revision":3},"effective_study_info":{"subject_id":"B",)"
            R"("study":"Study","session":"S1","comment":"","electrode_distance":"42"},)"
            R"("study_info_readiness":{"data_complete":true,"missing_fields":[],)"
            R"("provisioning_status":"complete_unassigned","can_start_recording":false,)"
            R"("blocking_reason":"device_unassigned",)"
            R"("blocking_message":"Assign a device before sending Study Info."}})");
  EXPECT_EQ((*list)[0].participant_id, "A");
  // A has a device but no study info, so it already fails at completeness and the reason is a
  // different one from B's.
  EXPECT_EQ((*list)[0].study_info_readiness->blocking_reason, Reason::MissingFields);

  // The file has to go first, as a folder cannot be created at a path that a file occupies.
  fs::remove(store_);
  fs::create_directories(store_);
  auto failed = run(read_participant_study_infos(state_));
  // A failure is returned instead of an empty list, so a caller cannot take an unreadable store
  // for a study without participants.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, ParticipantErrc::failed);
  // Only the prefix is fixed; the text after it comes from the failed open.
  EXPECT_TRUE(failed.error().message.starts_with("db open failed: ")) << failed.error().message;
}

TEST(ControlRoutes, StatusAndParticipantsOverHttp) {
  testing::ServerFixture server;
  ASSERT_NE(server.start(), 0);
  {
    // Closed at the end of the block, before the requests below and before the file is removed.
    auto conn = *ops_store::open_store(server.store_path().string());
    ops_store::ParticipantRecord a;
    a.participant_id = "A";
    a.participant_uid = "uid-a";
    a.display_name = "Ann";
    ASSERT_TRUE(ops_store::upsert_participant_record(conn, a));
  }
  // An alias is enough to give the status document one device entry, a placeholder, without any
  // gateway traffic.
  server.runtime->write()->device_aliases.emplace(9, "Nine");

  auto status = server.request("GET", "/v1/control/status");
  EXPECT_EQ(status.status, 200u);
  ASSERT_NE(status.header("content-type"), nullptr);
  EXPECT_EQ(*status.header("content-type"), "application/json");
  auto doc = json::parse(status.body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->find("kind")->as_string(), "ingress.status");
  ASSERT_EQ(doc->find("devices")->as_array().size(), 1u);
  EXPECT_EQ(doc->find("devices")->as_array()[0].find("alias")->as_string(), "Nine");

  auto listing = server.request("GET", "/v1/participants");
  EXPECT_EQ(listing.status, 200u);
  // Only the beginning is compared, enough to show a bare array whose first entry is the stored
  // participant.
  EXPECT_TRUE(listing.body.starts_with(R"([{"participant_id":"A","participant_uid":"uid-a",)"))
      << listing.body;

  // A store that cannot be opened: the snapshot is still answered, the listing is refused.
  fs::remove(server.store_path());
  fs::create_directories(server.store_path());
  // The same broken store leads to different answers on the two routes, just as the two fixture
  // tests on an unreadable store show without HTTP.
  EXPECT_EQ(server.request("GET", "/v1/control/status").status, 200u);
  auto refused = server.request("GET", "/v1/participants");
  EXPECT_EQ(refused.status, 500u);
  auto body = json::parse(refused.body);
  ASSERT_TRUE(body.has_value()) << refused.body;
  EXPECT_EQ(body->find("error")->as_string(), "participants_read_failed");
  EXPECT_TRUE(body->find("message")->as_string().starts_with("db open failed: "));
  // This error body has no ok member, unlike the control answers, so a client has to go by the
  // status or the error member.
  EXPECT_EQ(body->find("ok"), nullptr);
}

}  // namespace
}  // namespace tzor::ops_runtime::api
