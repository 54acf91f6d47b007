// The fake gateway answers as a gateway does: each command line's replies byte for byte in the
// reply forms the studio and its pages read (command statuses, configuration acknowledgements,
// marker admissions), and its devices' recording, study and marker state as later summaries
// report it. Members a form leaves optional are absent in some case here: `source_device_id` on
// a "submitted" status, `request_id` and the targets on a "local" one, `selected_count` and
// `supported_modes` outside their settings, `ts_ms` and `controller_id` everywhere (the studio
// adds the latter). No member of these forms is nullable.
#include "tzor/fake_gateway/gateway_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tzor/json/read.hpp"
#include "tzor/ops_protocol/gateway_command.hpp"

namespace tzor::fake_gateway {
namespace {

// Wraps the payload with the protocol's own line builder, so the tests feed the model the same
// encoding that the builder gives its other callers.
std::string line(std::uint16_t device, std::string_view payload) {
  return ops_protocol::single_device_command_line(device, payload);
}

// One status in the form the pages read, keys in byte order.
std::string status(unsigned request, std::string_view st, std::string_view phase,
                   std::string_view message, unsigned target, std::optional<unsigned> source,
                   std::size_t len, std::string_view mode = "single", unsigned group = 0) {
  std::string s = R"({"command_len":)" + std::to_string(len) +
                  R"(,"kind":"gateway_core_command_status","message":")" + std::string(message) +
                  R"(","phase":")" + std::string(phase) + R"(","request_id":)" +
                  std::to_string(request);
  // Without a source the key is left out altogether, as the submitted and timeout statuses
  // require. An empty or zero value would not match byte for byte.
  if (source) s += R"(,"source_device_id":)" + std::to_string(*source);
  s += R"(,"status":")" + std::string(st) + R"(","target_device_id":)" + std::to_string(target) +
       R"(,"target_group_id":)" + std::to_string(group) + R"(,"target_mode":")" +
       std::string(mode) + R"("})";
  return s;
}

// The three statuses of a device that answered `reply`.
std::vector<std::string> answered(unsigned request, unsigned device, std::string_view reply,
                                  std::size_t len, std::string_view mode = "single") {
  const std::string d = std::to_string(device);
  // In a line to all devices the target is 0 and the answering device shows up just in the message
  // and in source_device_id. For device 12 in mode "all" that means target 0 and source 12.
  const unsigned target = mode == "single" ? device : 0;
  return {status(request, "sent", "submitted", "gateway 1 accepted command for device " + d, target,
                 std::nullopt, len, mode),
          status(request, "accepted", "ack", "core transport ACK from device " + d + ": accepted",
                 target, device, len, mode),
          status(request, "ok", "result",
                 "core command result from device " + d + ": ok (" + std::string(reply) + ")",
                 target, device, len, mode)};
}

// The device's reply as the pages take it out of a result message: between the first "(" after
// the colon and the last ")".
std::string reply_of(const std::vector<std::string>& replies) {
  // From "core command result from device 5: ok (ACQ_START_REQUESTED)" this takes
  // ACQ_START_REQUESTED. The first reply in the result phase wins, so for a line to several
  // devices the later answers are not looked at.
  for (const auto& r : replies) {
    auto v = json::parse(r);
    if (!v || v->find("phase")->as_string() != "result") continue;
    const std::string& m = v->find("message")->as_string();
    const auto open = m.find('(', m.find(':'));
    return m.substr(open + 1, m.rfind(')') - open - 1);
  }
  // A readable marker instead of an empty string, so that a missing result cannot pass for an
  // empty reply and shows plainly in the failure text.
  return "<no result>";
}

// A gateway whose time moves when a test changes now, so that timed states can be stepped to the
// millisecond without sleeping. The clock function holds a pointer to this object, so it must stay
// where it was built: a copy would still read the time of the original. The member now comes
// before gateway so that it is already set if the clock is read during construction.
struct Clocked {
  std::int64_t now = 1'000'000;
  GatewayModel gateway;
  explicit Clocked(std::vector<std::uint16_t> devices, bool recording = false)
      : gateway([&] {
          GatewayModelOptions o;
          o.devices = std::move(devices);
          o.recording = recording;
          o.clock = [this] { return now; };
          return o;
        }()) {}
};

// The cases share one gateway and run in order, so a GET reads what the SET before it left:
// selecting 3,7 is read back as two devices, and the rate 250 is read back before CLEAR returns it
// to 10. A refused SET answers with status "error" and an empty value.
TEST(FakeGatewayReplies, ConfigurationLines) {
  struct Case {
    const char* line;
    std::vector<std::string> replies;
  } cases[] = {
      {"GWCFG1 SET SELECTED_DEVICES 3,7",
       {R"({"kind":"gateway_config_ack","message":"Gateway selected 2 devices.","selected_count":2,)"
        R"("setting":"selected_devices","status":"ok","value":"3,7"})"}},
      {"GWCFG1 GET SELECTED_DEVICES",
       {R"({"kind":"gateway_config_status","message":"Gateway selected 2 devices.",)"
        R"("selected_count":2,"setting":"selected_devices","status":"ok","value":"3,7"})"}},
      {"GWCFG1 SET SELECTED_DEVICES 5",
       {R"({"kind":"gateway_config_ack","message":"Gateway selected 1 device.","selected_count":1,)"
        R"("setting":"selected_devices","status":"ok","value":"5"})"}},
      {"GWCFG1 CLEAR SELECTED_DEVICES",
       {R"({"kind":"gateway_config_ack","message":"Gateway cleared selected devices.",)"
        R"("selected_count":0,"setting":"selected_devices","status":"ok","value":""})"}},
      {"GWCFG1 SET SELECTED_DEVICES 0,3",
       {R"({"kind":"gateway_config_ack","message":"selected devices must be device ids 1-65535",)"
        R"("setting":"selected_devices","status":"error","value":""})"}},
      {"GWCFG1 SET BACKHAUL_MODE wifi",
       {R"({"kind":"gateway_config_ack","message":"Gateway accepted wifi backhaul mode.",)"
        R"("setting":"backhaul_mode","status":"ok","supported_modes":"wifi,ethernet,dual",)"
        R"("value":"wifi"})"}},
      {"GWCFG1 GET BACKHAUL_MODE",
       {R"({"kind":"gateway_config_status","message":"Gateway backhaul mode is wifi.",)"
        R"("setting":"backhaul_mode","status":"ok","supported_modes":"wifi,ethernet,dual",)"
        R"("value":"wifi"})"}},
      {"GWCFG1 SET BACKHAUL_MODE lte",
       {R"({"kind":"gateway_config_ack","message":"backhaul mode must be wifi, ethernet or dual",)"
        R"("setting":"backhaul_mode","status":"error","value":""})"}},
      // A rate is acknowledged, then confirmed once the devices took it.
      {"GWCFG1 SET ESPNOW_RATE_MS 250",
       {R"({"kind":"gateway_config_ack","message":"Gateway accepted ESP-NOW rate request.",)"
        R"("setting":"espnow_rate_ms","status":"ok","value":"250"})",
        R"({"kind":"gateway_config_status","message":"Gateway applied ESP-NOW rate 250 ms to 2 )"
        R"(devices.","setting":"espnow_rate_ms","status":"ok","value":"250"})"}},
      {"GWCFG1 GET espnow_rate_ms",
       {R"({"kind":"gateway_config_status","message":"Gateway ESP-NOW rate is 250 ms.",)"
        R"("setting":"espnow_rate_ms","status":"ok","value":"250"})"}},
      {"GWCFG1 CLEAR ESPNOW_RATE_MS",
       {R"({"kind":"gateway_config_ack","message":"Gateway accepted ESP-NOW rate request.",)"
        R"("setting":"espnow_rate_ms","status":"ok","value":"10"})",
        R"({"kind":"gateway_config_status","message":"Gateway applied ESP-NOW rate 10 ms to 2 )"
        R"(devices.","setting":"espnow_rate_ms","status":"ok","value":"10"})"}},
      {"GWCFG1 GET LED",
       {R"({"kind":"gateway_config_status","message":"gateway does not know the setting LED",)"
        R"("setting":"led","status":"error","value":""})"}},
  };
  // The "2 devices" in the rate confirmations are this fleet of 3 and 7. The selection is no
  // longer in force there, since an earlier case cleared it.
  Clocked c({3, 7});
  for (const auto& k : cases) EXPECT_EQ(c.gateway.answer_line(k.line), k.replies) << k.line;
}

TEST(FakeGatewayReplies, CoreLinesToDevicesItReachesAndToOthers) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> replies;
  } cases[] = {
      {"features", line(12, "!FEATURES;"),
       answered(1, 12,
                "FEATURES STUDYLEADER_STATE=true,SUBJECT_ID=true,STUDY_ID=true,ESPNOW_RATE_MS=10",
                10)},
      {"every reached device, one request id each", "GWCORE1 SEND ALL 0 0 2150494E473B",
       [] {
         auto a = answered(2, 12, "OK !PING;", 6, "all");
         auto b = answered(3, 14, "OK !PING;", 6, "all");
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }()},
      {"a device behind another gateway",
       line(99, "r"),
       {status(4, "sent", "submitted", "gateway 1 accepted command for device 99", 99, std::nullopt,
               1),
        status(4, "error", "timeout", "no answer from device 99", 99, std::nullopt, 1)}},
      {"device 0",
       "GWCORE1 SEND SINGLE 0 0 72",
       {R"({"kind":"gateway_core_command_status","message":"gateway could not read the command )"
        R"(line","phase":"local","status":"error"})"}},
      {"half a hex byte",
       "GWCORE1 SEND SINGLE 12 0 7",
       {R"({"kind":"gateway_core_command_status","message":"gateway could not read the command )"
        R"(line","phase":"local","status":"error"})"}},
      {"time payload", line(14, "1700000000T"), answered(5, 14, "OK 1700000000T", 11)},
  };
  // Device 99 is outside this fleet, so its line is still accepted and numbered but ends in a
  // timeout status instead of an acknowledgement and a result.
  Clocked c({12, 14});
  for (const auto& k : cases) EXPECT_EQ(c.gateway.answer_line(k.line), k.replies) << k.name;
}

// Walks one device from idle through acquiring and finalizing back to idle. Against the idle flags
// 0x0c, acquiring adds 0x01 and finalizing adds 0x20. The finalize counter moves when the closing
// ends, not when the stop is asked for. A stop sent while idle gets the same reply as a real one
// but changes neither the flags nor the counter.
TEST(FakeGatewayDevices, RecordingFollowsTheCommands) {
  struct Step {
    const char* command;  // none: only time passes
    std::int64_t advance_ms;
    const char* reply;
    std::uint8_t flags;
    std::uint32_t finalize_seq;
  } steps[] = {
      {nullptr, 0, "", 0x0c, 0},  // idle until started
      {"r", 0, "ACQ_START_REQUESTED", 0x0d, 0},
      {"r", 0, "ACQ_START_ALREADY_ACTIVE", 0x0d, 0},
      {"s", 0, "ACQ_STOP_REQUESTED", 0x2c, 0},
      {"r", 100, "ACQ_START_BLOCKED_FINALIZING", 0x2c, 0},
      {nullptr, kFinalizeMs - 101, "", 0x2c, 0},
      {nullptr, 1, "", 0x0c, 1},  // closed: the finalize counter moved on
      {"s", 0, "ACQ_STOP_REQUESTED", 0x0c, 1},
      {"R", 0, "ACQ_START_REQUESTED", 0x0d, 1},
  };
  Clocked c({5});
  for (const auto& s : steps) {
    // The time moves before the command is sent. After the stop the steps add 100, then
    // kFinalizeMs - 101, then 1, so the device is still finalizing at kFinalizeMs - 1 and is
    // closed at exactly kFinalizeMs. The refused start at 100 ms does not begin the wait anew.
    c.now += s.advance_ms;
    SCOPED_TRACE(s.command ? s.command : "time");
    if (s.command) {
      EXPECT_EQ(reply_of(c.gateway.answer_line(line(5, s.command))), s.reply);
    }
    // The flags are read both ways at the same moment, because live frames and summaries must tell
    // the same state.
    EXPECT_EQ(c.gateway.status_flags(5), s.flags) << "the live ECG frames' flags";
    auto sum = c.gateway.next_summary(5);
    EXPECT_EQ(sum.flags, s.flags);
    EXPECT_EQ(sum.finalize_seq, s.finalize_seq);
  }
  // A stream that began before the studio: recording from the start.
  Clocked already({5}, true);
  // The flags equal those reached by the start command above, so a gateway created as recording
  // needs no command first.
  EXPECT_EQ(already.gateway.next_summary(5).flags, 0x0d);
}

// One device goes through the whole transaction, and each reply depends on the steps before it.
// Transaction 9 stays open through a second begin, a line with the wrong number and a commit that
// comes too early, and it still commits once its ids and context are in. The commit closes it,
// which is why the later abort of 9 finds nothing active.
TEST(FakeGatewayDevices, StudyTransactionAndItsReadback) {
  // The commit moves g from 0 to 1. Setting the session afterwards changes s from 1 to 2 and
  // leaves g and sf as they were. Once locked, the device refuses a new begin until it is
  // unlocked.
  struct Step {
    std::string command;
    std::string reply;
  } steps[] = {
      {"!STUDY_STATUS_V2;", "STUDY_STATUS_V2=OK;g=0;sf=00000000;s=;ready=0"},
      {"!STUDYLEADER_STATE;", "STUDYLEADER_STATE=DISABLED"},
      {"!STUDY_IDS=9|P001|S1|1;", "STUDY_IDS=NOT_ACTIVE"},
      {"!STUDY_BEGIN=9;", "STUDY_BEGIN=OK"},
      {"!STUDY_BEGIN=8;", "STUDY_BEGIN=BUSY"},
      {"!STUDY_IDS=8|P001|S1|1;", "STUDY_IDS=WRONG_TX"},
      {"!STUDY_COMMIT=9;", "STUDY_COMMIT=INCOMPLETE"},
      {"!STUDY_IDS=9|P001|S1|1;", "STUDY_IDS=OK"},
      {"!STUDY_CONTEXT=9|200|;", "STUDY_CONTEXT=OK"},
      // The stable fingerprint of subject P001, study S1, no comment and distance 200.
      {"!STUDY_COMMIT=9;",
       "STUDY_COMMIT=OK;g=1;fp=" + study_fingerprint({"P001", "S1", "1", "", "200"}) +
           ";sf=00555f86;s=1"},
      {"!STUDY_STATUS_V2;", "STUDY_STATUS_V2=OK;g=1;sf=00555f86;s=1;ready=1"},
      {"!STUDY_STATUS;",
       "STUDY_STATUS=v1;g=1;fp=" + study_fingerprint({"P001", "S1", "1", "", "200"}) + ";ready=1"},
      {"!STUDY_SESSION_SET=2;", "STUDY_SESSION_SET=OK;g=1;sf=00555f86;s=2"},
      {"!STUDY_ABORT=9;", "STUDY_ABORT=NOT_ACTIVE"},
      {"!SUBJECT_ID;", "SUBJECT_ID P001"},
      {"!STUDYLEADER_LOCK=1;", "STUDYLEADER_STATE=LOCKED"},
      {"!STUDY_BEGIN=10;", "STUDY_SETUP=REJECTED:STUDY_LOCKED"},
      {"!STUDYLEADER_UNLOCK=pw;", "STUDYLEADER_STATE=UNLOCKED"},
      {"!STUDY_BEGIN=10;", "STUDY_BEGIN=OK"},
      {"!STUDY_ABORT=10;", "STUDY_ABORT=OK"},
  };
  // The expected fp values come from study_fingerprint itself, so they show that the model hands
  // it these five fields in this order. The sf value is written out, so it pins the result as
  // such.
  Clocked c({101});
  for (const auto& s : steps)
    EXPECT_EQ(reply_of(c.gateway.answer_line(line(101, s.command))), s.reply) << s.command;
  // A device that never committed reads as not ready for a session change.
  Clocked fresh({102});
  // The same command succeeded on device 101 after its commit, so the refusal here comes from the
  // missing commit and not from the form of the line.
  EXPECT_EQ(reply_of(fresh.gateway.answer_line(line(102, "!STUDY_SESSION_SET=2;"))),
            "STUDY_SESSION_SET=NOT_READY");
}

// Admission and storage are told apart: an idle device's marker is still admitted as "sent", and
// just the next summary says that it was not recorded. A device outside the fleet gets an
// admission that names the problem, while a request without a marker id, or one that is not JSON,
// gets no answer at all.
TEST(FakeGatewayDevices, MarkersAreAdmittedThenAcknowledgedInTheNextSummary) {
  struct Case {
    const char* name;
    bool recording;
    std::string request;
    std::optional<std::string> admission;
    std::uint32_t ack_id;
    std::uint8_t ack_status;
  } cases[] = {
      {"stored while recording", true,
       R"({"device_id":5,"group_id":0,"label":"Start anticipation","marker_code":4101,)"
       R"("marker_id":77,"sent_by":"desktop","target":{"device_id":5,"group_id":0,)"
       R"("mode":"single"},"target_mode":"single"})",
       R"({"marker_id":77,"status":"sent"})", 77, kMarkerStored},
      {"not stored while idle", false, R"({"device_id":5,"marker_id":78})",
       R"({"marker_id":78,"status":"sent"})", 78, kMarkerNotRecording},
      {"a device behind another gateway", true, R"({"device_id":6,"marker_id":79})",
       R"({"marker_id":79,"status":"unknown_device"})", 0, 0},
      {"no marker id", true, R"({"device_id":5})", std::nullopt, 0, 0},
      {"not JSON", true, "marker 80", std::nullopt, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new gateway for each case, so that an acknowledgement left waiting by one case cannot turn
    // up in the next.
    Clocked c({5}, k.recording);
    EXPECT_EQ(c.gateway.answer_marker(k.request), k.admission);
    // Taking a summary uses up the pending acknowledgement: for marker 77 the first summary
    // carries 77 and the second carries 0. The summary is therefore taken once and kept for both
    // checks.
    auto first = c.gateway.next_summary(5);
    EXPECT_EQ(first.marker_ack_id, k.ack_id);
    EXPECT_EQ(first.marker_ack_status, k.ack_status);
    EXPECT_EQ(c.gateway.next_summary(5).marker_ack_id, 0u) << "acknowledged once";
  }
}

// Without options the model has no list of devices to check against. Devices 4242 and 4243 are
// accepted on first mention, where a model with a fleet gives a timeout to a command and
// "unknown_device" to a marker.
TEST(FakeGatewayReplies, WithoutAFleetEveryNamedDeviceAnswers) {
  GatewayModel any;
  EXPECT_EQ(reply_of(any.answer_line(line(4242, "r"))), "ACQ_START_REQUESTED");
  // The state is kept for such a device too, so the reply is backed by a real change to acquiring.
  EXPECT_EQ(any.recording(4242), Recording::acquiring);
  EXPECT_EQ(any.answer_marker(R"({"device_id":4243,"marker_id":1})"),
            R"({"marker_id":1,"status":"sent"})");
}

}  // namespace
}  // namespace tzor::fake_gateway
