/*
 * Checks the commands that open file and folder dialogs by sending JSON arguments through a
 * dispatcher to fake dialogs. The fake records each request it is shown and returns the answer a
 * test has queued, so both directions can be compared. Wrong arguments are reported as errors,
 * while a dialog that fails looks to the page like a cancelled one.
 */
#include "shell/dialog_commands.hpp"

#include <gtest/gtest.h>

#include <tzor/json/read.hpp>

#include "shell/dialogs_fake.hpp"

namespace tzor::studio {
namespace {

using R = std::pair<bool, std::string>;

struct DialogCommands : ::testing::Test {
  FakeDialogs dialogs;
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  void SetUp() override { register_dialog_commands(dispatcher, dialogs); }
  // The args must be valid JSON, as the parse result is used unchecked. The answer callback writes
  // to a local variable, which works because the dispatcher runs jobs before invoke_handler()
  // returns. A command that gives no answer leaves "unanswered" in the result.
  R call(const std::string& name, const std::string& args) {
    CommandMessage m;
    m.name = name;
    m.args = *json::parse(args);
    R out{false, "unanswered"};
    m.answer = std::make_unique<Answer>([&](bool ok, std::string p) { out = {ok, p}; });
    EXPECT_TRUE(dispatcher.invoke_handler(m));
    return out;
  }
};

// What an "exe" filter has to add beside its "*.exe" pattern, since programs on Linux usually have
// no extension to match.
const std::vector<std::string> kProgramTypes = {
    "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
    "application/x-shellscript"};

TEST_F(DialogCommands, RequestsFromArguments) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    DialogRequest want;
  };
  // Extensions become patterns, so "csv" turns into "*.csv", and without filters a file dialog
  // shows all files. The JSON text for the directory decodes to \\?\C:/data, whose prefix is
  // dropped to leave C:/data. Folder requests carry no filters.
  const Case cases[] = {
      {"no arguments",
       "dialog_pick_file",
       "{}",
       {false, std::nullopt, std::nullopt, {{"All Files", {"*"}, {}}}}},
      {"empty filter list, empty folder",
       "dialog_pick_file",
       R"({"filters":[],"directory":"","title":"Pick"})",
       {false, "Pick", std::nullopt, {{"All Files", {"*"}, {}}}}},
      {"filters in order, array form too",
       "dialog_pick_file",
       R"({"filters":[{"name":"Recordings","extensions":["csv","json"]},["Tools",["exe"]]],"directory":"\\\\?\\C:/data"})",
       {false,
        std::nullopt,
        "C:/data",
        {{"Recordings", {"*.csv", "*.json"}, {}}, {"Tools", {"*.exe"}, kProgramTypes}}}},
      {"folder",
       "dialog_pick_folder",
       R"({"title":"Where","directory":"/tmp"})",
       {true, "Where", "/tmp", {}}},
  };
  for (const auto& c : cases) {
    const auto before = dialogs.requests().size();
    EXPECT_EQ(call(c.command, c.args), (R{true, "null"})) << c.name << ": a cancel is null";
    ASSERT_EQ(dialogs.requests().size(), before + 1) << c.name;
    EXPECT_EQ(dialogs.requests().back(), c.want) << c.name;
  }
}

TEST_F(DialogCommands, AnswersNeverFail) {
  dialogs.answer(std::optional<std::string>("/data/a \"b\".csv"));
  EXPECT_EQ(call("dialog_pick_file", "{}"), (R{true, R"("/data/a \"b\".csv")"}));
  // The command still succeeds with null, so the page cannot tell this from a cancel.
  dialogs.answer(std::unexpected(std::string("no display")));
  EXPECT_EQ(call("dialog_pick_folder", "{}"), (R{true, "null"})) << "a failure is a null";
  dialogs.answer(std::optional<std::string>("/data"));
  EXPECT_EQ(call("dialog_pick_folder", "{}"), (R{true, R"("/data")"}));
}

TEST_F(DialogCommands, BadFilterIsTheArgumentErrorAndShowsNothing) {
  // The three shapes are a filter without extensions, a name that is not text, and a string in
  // place of the list.
  for (const char* args : {R"({"filters":[{"name":"x"}]})",
                           R"({"filters":[{"name":1,"extensions":[]}]})", R"({"filters":"csv"})"}) {
    auto r = call("dialog_pick_file", args);
    EXPECT_FALSE(r.first) << args;
    EXPECT_TRUE(r.second.starts_with("invalid args `filters` for command `dialog_pick_file`: "))
        << r.second;
  }
  EXPECT_TRUE(dialogs.requests().empty());
}

// The refusal is an error rather than an empty choice, so callers in the program can tell it from
// a cancel.
TEST(HeadlessDialogs, Refuse) {
  HeadlessDialogs d;
  EXPECT_EQ(
      d.pick({}),
      (DialogOutcome(std::unexpected(std::string("file dialogs need the windowed program")))));
}

}  // namespace
}  // namespace tzor::studio
