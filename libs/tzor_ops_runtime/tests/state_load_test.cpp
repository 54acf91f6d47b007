/*
 * Checks how a SQLite store turns into a live RuntimeState at start-up. The fixture gives each
 * test its own temporary folder and a fixed clock; tests write rows through ops_store, call
 * load_runtime_state on the same path and read the result through its read guard. Captured log
 * records show what the load reports. The final test calls participant_state directly, without a
 * store, since it takes the current time as an argument.
 */
#include "tzor/ops_runtime/state_load.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {
namespace {

namespace fs = std::filesystem;
using base::log::Level;

constexpr std::int64_t kNow = 1'700'000'000'000;

class StateLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // A random suffix makes it unlikely that parallel runs share a folder or that leftovers of an
    // aborted run get loaded.
    dir_ = fs::temp_directory_path() / ("tzor_state_load_test_" + std::to_string(rd()));
    fs::create_directories(dir_);
    path_ = store_path_in(dir_);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed removal without throwing, so a file that
    // can't be deleted doesn't fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  ops_store::Connection open() {
    auto conn = ops_store::open_store(path_);
    EXPECT_TRUE(conn.has_value()) << conn.error().message;
    return std::move(*conn);
  }

  fs::path dir_;
  std::string path_;
  // Must stay declared before scope_, which is built from it and has to be destroyed first.
  base::FakeClock clock_{kNow};
  base::ScopedClock scope_{clock_};
};

TEST_F(StateLoad, StoreFileSitsInTheDataFolder) {
  EXPECT_EQ(path_, (dir_ / "tzor_studio_ops.sqlite").string());
}

TEST_F(StateLoad, EmptyStoreGivesAFreshStateAndNoHydrationLines) {
  base::log::CaptureSink cap;
  auto loaded = load_runtime_state(path_, RuntimeConfig{});
  // The streamed error() is evaluated only if the assertion fails, which matters because an
  // expected that holds a value has no error to read.
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto s = (*loaded)->read();
  EXPECT_EQ(s->store_path, path_);
  EXPECT_TRUE(s->device_aliases.empty());
  EXPECT_TRUE(s->ingress_control.participants.empty());
  EXPECT_EQ(s->ingress_control.updated_ms, 0);
  EXPECT_TRUE(s->roster.empty());
  EXPECT_FALSE(cap.contains_text("hydrated"));
}

TEST_F(StateLoad, AliasesParticipantsAndRosterWithTheirStartUpLines) {
  {
    // The inner block ends the connection's lifetime before load_runtime_state opens the same
    // file.
    auto conn = open();
    ASSERT_TRUE(ops_store::upsert_device_alias(conn, 12, std::string("desk"), 5));
    ops_store::ParticipantRowPatch row;
    row.device_id = 12;
    row.stage = "recovery";
    row.wearer_name = "P-12";
    row.updated_ms = 1000;
    ASSERT_TRUE(ops_store::upsert_participant_row(conn, row).has_value());
    ops_store::ParticipantRecord rec;
    rec.participant_id = "P-12";
    rec.participant_uid = "uid-12";
    rec.display_name = "Ann";
    rec.status = ops_store::ParticipantStatus::Active;
    rec.phase_status = ops_store::PhaseStatus::Busy;
    rec.assigned_device_id = 12;
    rec.created_ms = 10;
    rec.updated_ms = 20;
    ASSERT_TRUE(ops_store::upsert_participant_record(conn, rec).has_value());
  }
  base::log::CaptureSink cap;
  auto loaded = load_runtime_state(path_, RuntimeConfig{});
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto s = (*loaded)->read();
  EXPECT_EQ(s->device_aliases.at(12), "desk");
  ASSERT_EQ(s->ingress_control.participants.count(12), 1u);
  const IngressParticipantState& p = s->ingress_control.participants.at(12);
  EXPECT_EQ(p.stage, "recovery");
  EXPECT_EQ(p.phase_status, PhaseStatus::Busy);
  ASSERT_TRUE(p.wearer.has_value());
  EXPECT_EQ(p.wearer->wearer_name, "P-12");
  // This stamp is the time of the load, not the 1000 stored in the row.
  EXPECT_EQ(s->ingress_control.updated_ms, kNow);
  ASSERT_EQ(s->roster.count("P-12"), 1u);
  EXPECT_EQ(to_json(s->roster.at("P-12")),
            R"({"participant_id":"P-12","participant_uid":"uid-12","display_name":"Ann",)"
            R"("status":"active","assigned_device_id":12,"phase_status":"busy","created_ms":10,)"
            R"("updated_ms":20,"started_ms":null,"finished_ms":null,"assignment_revision":0})");

  // Aliases are loaded too but add no line starting with "hydrated". The comparison below also
  // fixes the order, participants before records.
  std::vector<std::string> lines;
  for (const auto& r : cap.records()) {
    if (r.message.rfind("hydrated", 0) != 0) continue;
    EXPECT_EQ(r.level, Level::Info) << r.message;
    EXPECT_EQ(r.target, "tzor_studio::live_ops") << r.message;
    ASSERT_NE(r.field("count"), nullptr) << r.message;
    EXPECT_EQ(r.field("count")->display(), "1") << r.message;
    lines.push_back(r.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"hydrated 1 participants from SQLite",
                                             "hydrated 1 participant_record rows from SQLite"}));
}

TEST_F(StateLoad, UnopenableStoreFailsTheLoad) {
  // "plain" becomes a regular file, so no store can be created beneath it, even by a loader that
  // makes missing folders.
  const std::string inside_a_file = (dir_ / "plain" / "ops.sqlite").string();
  { std::ofstream(dir_ / "plain") << "x"; }
  auto loaded = load_runtime_state(inside_a_file, RuntimeConfig{});
  ASSERT_FALSE(loaded.has_value());
  EXPECT_FALSE(loaded.error().empty());
}

TEST(ParticipantState, RowBecomesTheLiveState) {
  ops_store::ParticipantRow row;
  row.device_id = 7;
  row.stage = "offboarding";
  row.updated_ms = 30;
  row.participant_uid = "uid-7";
  // The second note has a text note_id and lacks the other keys; it's dropped without failing the
  // row.
  row.notes = {*json::parse(R"({"note_id":1,"text":"t","source":"s","created_ms":2,"value":null})"),
               *json::parse(R"({"note_id":"x"})")};
  // A participant_uid alone doesn't make a wearer. The row sets no phase, yet offboarding comes
  // out as done, and updated_ms stays at the row's 30 rather than the 99 passed in.
  const IngressParticipantState bare = participant_state(row, 99);
  EXPECT_EQ(to_json(bare),
            R"({"device_id":7,"stage":"offboarding","main_confirmed_ms":null,"wearer":null,)"
            R"("questionnaire":{},"questionnaire_progress":{},)"
            R"("notes":[{"note_id":1,"text":"t","source":"s","created_ms":2,"value":null}],)"
            R"("updated_ms":30,"participant_uid":"uid-7","phase_status":"done"})");

  row.wearer_name = "Ann";
  row.wearer_id = "";
  row.metadata = *json::parse(R"({"k":1})");
  // With no assigned_ms in the row, the passed time 99 fills it; once the row holds 50, as below,
  // the stored value wins.
  const IngressParticipantState worn = participant_state(row, 99);
  ASSERT_TRUE(worn.wearer.has_value());
  EXPECT_EQ(
      to_json(*worn.wearer),
      R"({"wearer_id":null,"wearer_name":"Ann","profile_image_data_url":null,)"
      R"("queue_position":null,"metadata":{"k":1},"assigned_ms":99,"participant_uid":"uid-7"})");
  row.wearer_id = "w-1";
  row.assigned_ms = 50;
  const IngressParticipantState assigned = participant_state(row, 99);
  EXPECT_EQ(assigned.wearer->wearer_id, "w-1");
  EXPECT_EQ(assigned.wearer->assigned_ms, 50);
}

}  // namespace
}  // namespace tzor::ops_runtime
