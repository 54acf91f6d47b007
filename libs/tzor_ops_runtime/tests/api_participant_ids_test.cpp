// Participant ids on every route that takes one, against the real server and store: an id of
// 1 to 96 bytes of 0x21-0x7E passes; anything else is refused with 400 in the route's own error
// form, and the store, the live state, the activity log and the events stay as they were.
#include <gtest/gtest.h>

#include "api_test_support.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using json::Value;

const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};

// Every byte 0x21-0x7E once, then two more: the longest id there is, with every byte allowed.
std::string widest_id(char tail) {
  std::string id;
  for (int c = 0x21; c <= 0x7e; ++c) id.push_back(static_cast<char>(c));
  id.append(96 - id.size(), tail);
  return id;
}

std::string json_text(std::string_view s) {
  return json::to_string(Value(std::string(s)));
}

class ParticipantIds : public ::testing::Test {
 protected:
  ParticipantIds() {
    logger = std::make_shared<RecordingActivityLogger>();
    server.state.activity_logger = logger;
    server.start();
  }

  Reply post(const std::string& path, const std::string& body) {
    return server.request("POST", path, body, kJsonCt);
  }
  ops_store::Connection conn() {
    auto c = ops_store::open_store(server.store_path().string());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // Every row of every table, each as the quoted text of its columns.
  std::map<std::string, std::vector<std::string>> store_rows() {
    auto c = conn();
    auto column_texts = [&](const std::string& sql) {
      std::vector<std::string> out;
      auto stmt = c.prepare(sql);
      EXPECT_TRUE(stmt.has_value()) << sql;
      if (!stmt) return out;
      for (int guard = 0; guard < 100'000 && stmt->step().value_or(false); ++guard)
        out.push_back(stmt->column_text(0).value_or("?"));
      return out;
    };
    std::map<std::string, std::vector<std::string>> rows;
    for (const auto& table : column_texts(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
      std::string row = "''";
      for (const auto& column : column_texts("SELECT name FROM pragma_table_info('" + table + "')"))
        row += " || ',' || quote(\"" + column + "\")";
      auto texts = column_texts("SELECT " + row + " FROM \"" + table + "\" ORDER BY 1");
      rows[table] = std::move(texts);
    }
    return rows;
  }

  ServerFixture server;
  std::shared_ptr<RecordingActivityLogger> logger;
};

TEST_F(ParticipantIds, EveryRouteRefusesAnIdOutsideTheRulesAndStoresNothing) {
  // A rostered participant and a worn device, so the moves have something to move.
  ASSERT_EQ(post("/v1/participants", R"({"op":"create","participant_id":"P1","display_name":"Ada",)"
                                     R"("assigned_device_id":4})")
                .status,
            200u);
  ASSERT_EQ(
      post("/v1/control/wearers", R"({"device_id":3,"participant_id":"P2","wearer_name":"Bo"})")
          .status,
      200u);

  const std::string length = " must be 1..=96 bytes of printable ASCII";
  const std::string bytes = " must be printable ASCII (no whitespace/control)";
  struct Id {
    const char* name;
    std::string id;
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

  enum class Form { roster, control };
  struct Route {
    const char* name;
    const char* path;
    Form form;
    const char* field;  // the field the refusal names
    std::function<std::string(const std::string&)> body;
  } routes[] = {
      {"create", "/v1/participants", Form::roster, "participant_id",
       [](const std::string& id) {
         return R"({"op":"create","display_name":"Cy","participant_id":)" + id + "}";
       }},
      {"update", "/v1/participants", Form::roster, "participant_id",
       [](const std::string& id) {
         return R"({"op":"update","display_name":"Cy","participant_id":)" + id + "}";
       }},
      {"assign", "/v1/participants", Form::roster, "participant_id",
       [](const std::string& id) {
         return R"({"op":"assign","assigned_device_id":5,"participant_id":)" + id + "}";
       }},
      {"reassign to", "/v1/participants", Form::roster, "participant_id",
       [](const std::string& id) {
         return R"({"op":"reassign","prev_participant_id":"P1","assigned_device_id":4,)"
                R"("participant_id":)" +
                id + "}";
       }},
      {"reassign from", "/v1/participants", Form::roster, "prev_participant_id",
       [](const std::string& id) {
         return R"({"op":"reassign","participant_id":"P1","assigned_device_id":4,)"
                R"("prev_participant_id":)" +
                id + "}";
       }},
      {"unassign", "/v1/participants", Form::roster, "participant_id",
       [](const std::string& id) { return R"({"op":"unassign","participant_id":)" + id + "}"; }},
      {"set_status", "/v1/participants", Form::roster, "participant_id",
       [](const std::string& id) {
         return R"({"op":"set_status","status":"done","participant_id":)" + id + "}";
       }},
      {"wearers", "/v1/control/wearers", Form::control, "participant_id",
       [](const std::string& id) {
         return R"({"device_id":5,"wearer_name":"Cy","participant_id":)" + id + "}";
       }},
      // The older name is checked too, also beside a valid participant_id.
      {"wearers, wearer_id", "/v1/control/wearers", Form::control, "wearer_id",
       [](const std::string& id) {
         return R"({"device_id":5,"wearer_name":"Cy","participant_id":"P5","wearer_id":)" + id +
                "}";
       }},
      {"device wearer", "/v1/control/devices/5/wearer", Form::control, "participant_id",
       [](const std::string& id) { return R"({"wearer_name":"Cy","participant_id":)" + id + "}"; }},
      // A clear names an id too: it would get a participant uid.
      {"device wearer clear", "/v1/control/devices/3/wearer", Form::control, "participant_id",
       [](const std::string& id) { return R"({"participant_id":)" + id + "}"; }},
      {"command assign_wearer", "/v1/control/command", Form::control, "participant_id",
       [](const std::string& id) {
         return R"({"command":"assign_wearer","device_id":5,"wearer_name":"Cy",)"
                R"("participant_id":)" +
                id + "}";
       }},
      {"command clear_wearer", "/v1/control/command", Form::control, "wearer_id",
       [](const std::string& id) {
         return R"({"command":"clear_wearer","device_id":3,"wearer_id":)" + id + "}";
       }},
  };

  const auto rows_before = store_rows();
  const auto roster_before = server.runtime->read()->roster;
  const auto control_before = server.runtime->read()->ingress_control;
  const auto events_before = logger->events().size();
  const auto updates_before = server.sink->payloads("participants/updated").size();
  for (const auto& route : routes) {
    for (const auto& id : ids) {
      SCOPED_TRACE(std::string(route.name) + ", " + id.name);
      auto r = post(route.path, route.body(json_text(id.id)));
      EXPECT_EQ(r.status, 400u) << r.body.substr(0, 200);
      if (r.status != 400u) continue;  // an answer of another shape: the checks below still run
      auto v = json::parse(r.body);
      ASSERT_TRUE(v.has_value()) << r.body.substr(0, 200);
      const std::string message = std::string(route.field) + id.refusal;
      if (route.form == Form::roster) {
        EXPECT_EQ(json::to_string(*v), R"({"error":)" + json_text(message) + "}");
      } else {
        EXPECT_EQ(at(*v, "errors.0.code").as_string(), "invalid_participant_id");
        EXPECT_EQ(at(*v, "errors.0.message").as_string(), message);
        EXPECT_FALSE(at(*v, "ok").as_bool());
      }
    }
  }
  EXPECT_EQ(store_rows(), rows_before);
  EXPECT_EQ(server.runtime->read()->roster, roster_before);
  EXPECT_EQ(server.runtime->read()->ingress_control, control_before);
  EXPECT_EQ(logger->events().size(), events_before);
  EXPECT_EQ(server.sink->payloads("participants/updated").size(), updates_before);
}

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

TEST_F(ParticipantIds, AStudyIdStandsInOnlyWhenItIsAValidIdAndOldRowsStayRemovable) {
  struct Case {
    const char* name;
    const char* study_id;
    std::optional<std::string> wearer_id;
  } cases[] = {
      {"valid", "S1", "S1"},
      {"with a space", "Study A", std::nullopt},
      {"too long", "", std::nullopt},
  };
  std::uint16_t device = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string study = *c.study_id ? c.study_id : std::string(120, 's');
    auto r = post("/v1/control/wearers", R"({"wearer_name":"Ada","device_id":)" +
                                             std::to_string(device) + R"(,"study_id":)" +
                                             json_text(study) + "}");
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto live = server.runtime->read()->ingress_control.participants.at(device);
    ASSERT_TRUE(live.wearer.has_value());
    EXPECT_EQ(live.wearer->wearer_id, c.wearer_id);
    EXPECT_EQ(live.participant_uid.has_value(), c.wearer_id.has_value());
    ++device;
  }

  // A row stored under an id the rules refuse, as an earlier studio could leave it: delete
  // still removes it, and an unknown bad id is simply not found.
  ops_store::ParticipantRecord old;
  old.participant_id = "P 7";
  old.participant_uid = "00000000-0000-4000-8000-000000000007";
  old.display_name = "Old";
  ASSERT_TRUE(ops_store::upsert_participant_record(conn(), old).has_value());
  auto gone = post("/v1/participants", R"({"op":"delete","participant_id":"P 7"})");
  EXPECT_EQ(gone.status, 200u) << gone.body;
  auto records = ops_store::list_participant_records(conn());
  ASSERT_TRUE(records.has_value());
  for (const auto& r : *records) EXPECT_NE(r.participant_id, "P 7");
  auto unknown = post("/v1/participants", R"({"op":"delete","participant_id":"P 8"})");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, R"({"error":"participant P 8 not found"})");
}

}  // namespace
}  // namespace tzor::ops_runtime::api
