// Participant ids on every route that takes one, against the real server and store. On the
// roster actions an id of 1 to 96 bytes of 0x21-0x7E passes and anything else is refused with
// 400, the store, the live state, the activity log and the events staying as they were. The
// wearer routes clean the id first and keep what they clean it to, out of the roster when it is
// still no valid participant id.
#include <gtest/gtest.h>

#include "api_test_support.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using json::Value;

// Headers the fixture's post helper sends with every request, so each body is offered to the
// routes as JSON.
const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};

// Every byte 0x21-0x7E once, then two more: the longest id there is, with every byte allowed.
std::string widest_id(char tail) {
  // The loop gives 0x7e - 0x21 + 1 = 94 bytes, so 96 - 94 = 2 copies of the tail follow. The tail
  // is the one thing that tells two such ids apart: 'R' and 'W' give ids that differ in their last
  // two bytes only. The id holds a double quote and a backslash, so it has to pass through
  // json_text before it goes into a body.
  std::string id;
  for (int c = 0x21; c <= 0x7e; ++c) id.push_back(static_cast<char>(c));
  id.append(96 - id.size(), tail);
  return id;
}

// Escapes the text and returns it with its surrounding quotes, so callers splice the result into a
// body as it is and add no quotes of their own.
std::string json_text(std::string_view s) {
  return json::to_string(Value(std::string(s)));
}

// Requests go through post to the running server, and their effects are then looked up in three
// places: the store file through conn and store_rows, the live state through the runtime, and the
// recorded activity through logger.
class ParticipantIds : public ::testing::Test {
 protected:
  ParticipantIds() {
    // The recording logger is in the state before the server starts, so activity is captured from
    // the first request on.
    logger = std::make_shared<RecordingActivityLogger>();
    server.state.activity_logger = logger;
    server.start();
  }

  Reply post(const std::string& path, const std::string& body) {
    return server.request("POST", path, body, kJsonCt);
  }
  // Opens a connection of its own on the server's store file, so a test sees what was committed
  // and not what the runtime holds in memory.
  ops_store::Connection conn() {
    auto c = ops_store::open_store(server.store_path().string());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // Every row of every table, each as the quoted text of its columns.
  std::map<std::string, std::vector<std::string>> store_rows() {
    auto c = conn();
    // Returns the first column of each result row. A statement that can't be prepared fails the
    // test and gives an empty list.
    auto column_texts = [&](const std::string& sql) {
      std::vector<std::string> out;
      auto stmt = c.prepare(sql);
      EXPECT_TRUE(stmt.has_value()) << sql;
      if (!stmt) return out;
      // The guard bounds the loop at 100,000 rows. A step that fails ends the list just as the
      // last row does.
      for (int guard = 0; guard < 100'000 && stmt->step().value_or(false); ++guard)
        out.push_back(stmt->column_text(0).value_or("?"));
      return out;
    };
    std::map<std::string, std::vector<std::string>> rows;
    // Table names come from the schema itself, so a table added later is compared without a change
    // here. SQLite's own sqlite_ tables are left out.
    for (const auto& table : column_texts(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
      // Builds one SQL expression per table. Columns a and b give '' || ',' || quote("a") || ','
      // || quote("b"), and a row of 1 and NULL then reads as ,1,NULL. Without quote() a single
      // NULL would turn the whole concatenation into NULL, and the number 1 would look the same as
      // the text '1'.
      std::string row = "''";
      for (const auto& column : column_texts("SELECT name FROM pragma_table_info('" + table + "')"))
        row += " || ',' || quote(\"" + column + "\")";
      // Sorting by the built text makes two snapshots comparable whatever order the rows are
      // stored in.
      auto texts = column_texts("SELECT " + row + " FROM \"" + table + "\" ORDER BY 1");
      rows[table] = std::move(texts);
    }
    return rows;
  }

  ServerFixture server;
  std::shared_ptr<RecordingActivityLogger> logger;
};

// Sends 7 bad ids through 7 route entries, 49 requests in all, between one snapshot of store, live
// state, activity and events and one comparison at the end. Each answer is checked on its own,
// while a leftover side effect shows only in the final comparison, without naming the request that
// caused it.
TEST_F(ParticipantIds, EveryRosterActionRefusesAnIdOutsideTheRulesAndStoresNothing) {
  // A rostered participant and a worn device, so the moves have something to move.
  ASSERT_EQ(post("/v1/participants", R"({"op":"create","participant_id":"P1","display_name":"Ada",)"
                                     R"("assigned_device_id":4})")
                .status,
            200u);
  ASSERT_EQ(
      post("/v1/control/wearers", R"({"device_id":3,"participant_id":"P2","wearer_name":"Bo"})")
          .status,
      200u);

  // An id of no bytes or more than 96 gets the length text, and one with a wrong byte gets the
  // bytes text. No id in the table breaks both rules, so the order of the two checks is left open.
  const std::string length = " must be 1..=96 bytes of printable ASCII";
  const std::string bytes = " must be printable ASCII (no whitespace/control)";
  // The control byte's literal is split in two because "\x017" would be read as the single escape
  // 0x17, which would swallow the 7.
  struct Id {
    const char* name;
    std::string id;
    // Refers to one of the two strings above, which must therefore be declared before the table
    // and outlive it.
    const std::string& refusal;
  } ids[] = {
      {"empty", "", length},
      {"97 bytes", std::string(97, 'a'), length},
      {"1.9 MB", std::string(1'900'000, 'x'), length},
      {"a space", "P 7", bytes},
      {"a control byte",
       "P\x01"
       "7",
       bytes},
      {"0x7F", "P7\x7f", bytes},
      {"a non-ASCII byte", "P\xc3\xa9", bytes},
  };

  struct Route {
    const char* name;
    const char* path;
    const char* field;  // the field the refusal names
    // Gets the id already as JSON text, quotes included, and closes the object after it: "P 7"
    // gives {"op":"unassign","participant_id":"P 7"}.
    std::function<std::string(const std::string&)> body;
  } routes[] = {
      {"create", "/v1/participants", "participant_id",
       [](const std::string& id) {
         return R"({"op":"create","display_name":"Cy","participant_id":)" + id + "}";
       }},
      {"update", "/v1/participants", "participant_id",
       [](const std::string& id) {
         return R"({"op":"update","display_name":"Cy","participant_id":)" + id + "}";
       }},
      {"assign", "/v1/participants", "participant_id",
       [](const std::string& id) {
         return R"({"op":"assign","assigned_device_id":5,"participant_id":)" + id + "}";
       }},
      {"reassign to", "/v1/participants", "participant_id",
       [](const std::string& id) {
         // P1 is rostered and holds device 4, so the spliced id is the only part of this body that
         // is out of order.
         return R"({"op":"reassign","prev_participant_id":"P1","assigned_device_id":4,)"
                R"("participant_id":)" +
                id + "}";
       }},
      {"reassign from", "/v1/participants", "prev_participant_id",
       [](const std::string& id) {
         // The bad id is now on the giving side, and the refusal has to name prev_participant_id
         // instead.
         return R"({"op":"reassign","participant_id":"P1","assigned_device_id":4,)"
                R"("prev_participant_id":)" +
                id + "}";
       }},
      {"unassign", "/v1/participants", "participant_id",
       [](const std::string& id) { return R"({"op":"unassign","participant_id":)" + id + "}"; }},
      {"set_status", "/v1/participants", "participant_id",
       [](const std::string& id) {
         return R"({"op":"set_status","status":"done","participant_id":)" + id + "}";
       }},
  };

  // Taken after the setup requests, so their rows, activity and events are part of the baseline.
  // The live values are copies, which later requests can't change.
  const auto rows_before = store_rows();
  const auto roster_before = server.runtime->read()->roster;
  const auto control_before = server.runtime->read()->ingress_control;
  const auto events_before = logger->events().size();
  const auto updates_before = server.sink->payloads("participants/updated").size();
  for (const auto& route : routes) {
    for (const auto& id : ids) {
      SCOPED_TRACE(std::string(route.name) + ", " + id.name);
      // The 1.9 MB id has to get the same length refusal as the 97-byte one, so a body of that
      // size must be read in full and reach the id check.
      auto r = post(route.path, route.body(json_text(id.id)));
      EXPECT_EQ(r.status, 400u) << r.body.substr(0, 200);
      if (r.status != 400u) continue;  // an answer of another shape: the checks below still run
      auto v = json::parse(r.body);
      ASSERT_TRUE(v.has_value()) << r.body.substr(0, 200);
      // For unassign with "P 7" the whole body must be {"error":"participant_id must be printable
      // ASCII (no whitespace/control)"}, with no further member.
      const std::string message = std::string(route.field) + id.refusal;
      EXPECT_EQ(json::to_string(*v), R"({"error":)" + json_text(message) + "}");
    }
  }
  EXPECT_EQ(store_rows(), rows_before);
  EXPECT_EQ(server.runtime->read()->roster, roster_before);
  EXPECT_EQ(server.runtime->read()->ingress_control, control_before);
  EXPECT_EQ(logger->events().size(), events_before);
  EXPECT_EQ(server.sink->payloads("participants/updated").size(), updates_before);
}

// The upper edge of the rule, on create, assign and the wearer command. Two ids are used so that
// the rostered participant and the wearer stay different people.
TEST_F(ParticipantIds, TheWidestIdsPassOnEveryRoute) {
  const std::string rostered = widest_id('R');
  const std::string worn = widest_id('W');
  auto created =
      post("/v1/participants",
           R"({"op":"create","display_name":"Ada","participant_id":)" + json_text(rostered) + "}");
  ASSERT_EQ(created.status, 200u) << created.body;
  auto assigned = post("/v1/participants", R"({"op":"assign","assigned_device_id":4,)"
                                           R"("participant_id":)" +
                                               json_text(rostered) + "}");
  ASSERT_EQ(assigned.status, 200u) << assigned.body;
  auto records = ops_store::list_participant_records(conn());
  ASSERT_TRUE(records.has_value());
  // Has to be checked before the wearer command below, since wearing a valid id puts a record of
  // its own into the roster.
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().participant_id, rostered);
  EXPECT_EQ(records->front().assigned_device_id, 4);

  auto wore = post("/v1/control/command", R"({"command":"assign_wearer","device_id":6,)"
                                          R"("wearer_name":"Bo","participant_id":)" +
                                              json_text(worn) + "}");
  ASSERT_EQ(wore.status, 200u) << wore.body;
  const auto live = server.runtime->read()->ingress_control.participants.at(6);
  ASSERT_TRUE(live.wearer.has_value());
  EXPECT_EQ(live.wearer->wearer_id, worn);
  // A valid id gets its participant uid.
  EXPECT_TRUE(live.participant_uid.has_value());
}

// Regression: the wearer routes refused padded or spaced ids with 400 before cleaning them as
// controllers rely on, so " Q-9 " no longer assigned Q-9.
TEST_F(ParticipantIds, TheWearerRoutesCleanTheIdFirstAndKeepAnInvalidOneOutOfTheRoster) {
  const std::string printable96 = widest_id('w');
  struct Case {
    const char* name;
    // Written without braces, so each route can place the device where it expects it.
    std::string fields;  // the id members of the body
    std::string wearer_id;
    bool valid;  // a participant id: a uid and a roster record
  };
  const Case cases[] = {
      {"padded", R"("participant_id":" Q-9 ")", "Q-9", true},
      {"an inner space", R"("participant_id":"P 7")", "P 7", false},
      {"blank participant_id falls back to wearer_id",
       R"("participant_id":"  ","wearer_id":"\tW1 ")", "W1", true},
      {"study_id last", R"("study_id":" Study A ")", "Study A", false},
      {"unprintable bytes are dropped", R"("participant_id":"P\u00017\u00e9")", "P7", true},
      {"96 printable characters", R"("participant_id":)" + json_text(printable96), printable96,
       true},
      {"97 keep the first 96", R"("participant_id":)" + json_text(printable96 + "z"), printable96,
       true},
      {"1.9 MB keeps the first 96", R"("participant_id":)" + json_text(std::string(1'900'000, 'x')),
       std::string(96, 'x'), true},
  };
  struct Route {
    const char* name;
    std::function<Reply(int device, const std::string& fields)> send;
  };
  const Route routes[] = {
      {"wearers",
       [&](int device, const std::string& fields) {
         return post("/v1/control/wearers",
                     "{" + fields + R"(,"device_id":)" + std::to_string(device) + "}");
       }},
      {"device wearer",
       [&](int device, const std::string& fields) {
         // Here the device is in the path and the body holds the wearer fields alone.
         return post("/v1/control/devices/" + std::to_string(device) + "/wearer",
                     "{" + fields + "}");
       }},
      // The command endpoint runs the same pipeline.
      {"command assign_wearer",
       [&](int device, const std::string& fields) {
         return post("/v1/control/command", R"({"command":"assign_wearer","device_id":)" +
                                                std::to_string(device) + "," + fields + "}");
       }},
  };
  // Raised before each use, so the 3 routes and 8 cases run on devices 21 to 44 and no case meets
  // the wearer of an earlier one.
  int device = 20;
  for (const auto& route : routes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route.name) + ", " + c.name);
      ++device;
      auto r = route.send(device, c.fields + R"(,"wearer_name":"Cy")");
      ASSERT_EQ(r.status, 200u) << r.body.substr(0, 300);
      {
        const auto live = server.runtime->read()->ingress_control.participants.at(device);
        ASSERT_TRUE(live.wearer.has_value());
        EXPECT_EQ(live.wearer->wearer_id, c.wearer_id);
        EXPECT_EQ(live.participant_uid.has_value(), c.valid);
      }
      auto roster = ops_store::list_participant_records(conn());
      ASSERT_TRUE(roster.has_value());
      const auto held = std::find_if(roster->begin(), roster->end(), [&](const auto& rec) {
        return rec.participant_id == c.wearer_id;
      });
      EXPECT_EQ(held != roster->end(), c.valid);
      if (held != roster->end()) {
        // The same ids return on every route, and the 96 and 97 character cases share one, so the
        // record has to follow the id to the latest device.
        EXPECT_EQ(held->assigned_device_id, device);
      }

      // Clearing the device mirrors a valid id into the roster and skips an invalid one.
      auto cleared = route.send(device, R"("wearer_name":"")");
      ASSERT_EQ(cleared.status, 200u) << cleared.body.substr(0, 300);
      auto v = json::parse(cleared.body);
      ASSERT_TRUE(v.has_value());
      const auto& first = at(*v, "warnings.0");
      EXPECT_EQ(at(first, "code").as_string(),
                c.valid ? "wearer_cleared" : "roster_clear_mirror_skipped_invalid_id");
      if (!c.valid) {
        // The clearing request carried no id, so this one must come from the wearer the device
        // held until then.
        EXPECT_EQ(at(first, "participant_id").as_string(), c.wearer_id);
      }
    }
  }
  // Nothing longer than the cleaned id was stored anywhere.
  for (const auto& [table, rows] : store_rows())
    for (const auto& row : rows)
      EXPECT_EQ(row.find(std::string(97, 'x')), std::string::npos) << table;
}

// With study_id as the only id given, it becomes the wearer id under the same cleaning. The second
// half turns to delete, which goes by whether the row exists and not by the id rules.
TEST_F(ParticipantIds, AStudyIdStandsInCleanedAndOldRowsStayRemovable) {
  struct Case {
    const char* name;
    std::string study_id;
    std::optional<std::string> wearer_id;
    // The 120 byte id counts as valid because the check sees it after the cut to 96.
    bool uid;
  } cases[] = {
      {"valid", "S1", "S1", true},
      {"with a space", "Study A", "Study A", false},
      {"too long", std::string(120, 's'), std::string(96, 's'), true},
      {"blank", "   ", std::nullopt, false},
  };
  std::uint16_t device = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post("/v1/control/wearers", R"({"wearer_name":"Ada","device_id":)" +
                                             std::to_string(device) + R"(,"study_id":)" +
                                             json_text(c.study_id) + "}");
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto live = server.runtime->read()->ingress_control.participants.at(device);
    // A wearer is set even for the blank case: the name alone is enough, and only the id stays
    // empty.
    ASSERT_TRUE(live.wearer.has_value());
    EXPECT_EQ(live.wearer->wearer_id, c.wearer_id);
    EXPECT_EQ(live.participant_uid.has_value(), c.uid);
    ++device;
  }

  // A row stored under an id the rules refuse, as an earlier studio could leave it: delete
  // still removes it, and an unknown bad id is simply not found.
  ops_store::ParticipantRecord old;
  // Written straight into the store, because the create action would refuse the space with 400.
  old.participant_id = "P 7";
  old.participant_uid = "00000000-0000-4000-8000-000000000007";
  old.display_name = "Old";
  ASSERT_TRUE(ops_store::upsert_participant_record(conn(), old).has_value());
  auto gone = post("/v1/participants", R"({"op":"delete","participant_id":"P 7"})");
  EXPECT_EQ(gone.status, 200u) << gone.body;
  auto records = ops_store::list_participant_records(conn());
  ASSERT_TRUE(records.has_value());
  // Looks for the one id instead of an empty roster, since the valid study ids above have left
  // records there too.
  for (const auto& r : *records) EXPECT_NE(r.participant_id, "P 7");
  auto unknown = post("/v1/participants", R"({"op":"delete","participant_id":"P 8"})");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, R"({"error":"participant P 8 not found"})");
}

}  // namespace
}  // namespace tzor::ops_runtime::api
