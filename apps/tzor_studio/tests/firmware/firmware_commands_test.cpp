/*
 * Runs firmware commands through a Dispatcher and lists release tags from a manifest, with the
 * outside world replaced in the dependency record. The pool is a list of jobs the test runs by
 * hand, and http_get returns a prepared text. This shows what is answered at once, what waits for
 * the pool, and what reaches the disk under a temporary folder.
 */
#include "firmware/firmware_commands.hpp"

#include <gtest/gtest.h>

#include <tzor/json/read.hpp>

#include "firmware_fixture.hpp"

namespace tzor::studio {
namespace {

using firmware::test::TempDir;

struct Answered {
  bool done = false, ok = false;
  std::string payload;
};

// `out` is held by reference and must outlive the message, whose Answer writes to it even when it
// is dropped.
CommandMessage message(std::string name, std::string args, Answered& out) {
  CommandMessage m;
  m.name = std::move(name);
  m.args = *json::parse(args);
  m.answer = std::make_unique<Answer>([&out](bool ok, std::string p) {
    out = {true, ok, std::move(p)};
  });
  return m;
}

TEST(FirmwareCommands, ArgumentsReadAtOnceBodiesRunOnTheRunner) {
  TempDir app;
  std::vector<std::function<void()>> jobs;
  // A job sent to the dispatcher's own runner fails the test; firmware jobs have to arrive through
  // deps.pool.
  Dispatcher d([](std::function<void()>) { FAIL() << "firmware bodies run on their pool"; });
  auto deps = firmware::test::deps_for(app.path);
  // Replaced before deps is moved into the registration, since the commands use what they receive
  // there.
  deps.pool = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
  register_firmware_commands(d, std::move(deps));

  // A source that is no object, or one that misses a field, is refused by the frame at once:
  // nothing reaches the pool.
  Answered not_object;
  auto n = message("firmware_sync_core_repo", R"({"source":"x"})", not_object);
  ASSERT_TRUE(d.invoke_handler(n));
  EXPECT_TRUE(not_object.done);
  EXPECT_TRUE(jobs.empty());
  Answered bad;
  // An object this time, but without repoUrl, so the refusal names the field and not the type.
  auto m = message("firmware_sync_core_repo", R"({"source":{"sourceType":"git"}})", bad);
  ASSERT_TRUE(d.invoke_handler(m));
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(bad.done);
  EXPECT_EQ(bad.payload,
            "invalid args `source` for command `firmware_sync_core_repo`: missing field `repoUrl`");

  Answered status;
  auto s = message("firmware_get_core_status", "{}", status);
  ASSERT_TRUE(d.invoke_handler(s));
  EXPECT_FALSE(status.done);  // the window thread is free while the body runs elsewhere
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  ASSERT_TRUE(status.done);
  ASSERT_TRUE(status.ok) << status.payload;
  // Declared key order, not the sorted order of a parsed tree.
  EXPECT_TRUE(status.payload.starts_with(R"({"rootDir":)")) << status.payload;
  EXPECT_NE(status.payload.find(R"("lastSyncStatus":"never")"), std::string::npos);
  EXPECT_NE(status.payload.find(R"("libraryState":"empty")"), std::string::npos);
  // Asking for the status creates the library folder, yet writes no index.json and no repo folder.
  EXPECT_TRUE(std::filesystem::is_directory(app.path / "firmware/core_eda/library"));
  EXPECT_FALSE(std::filesystem::exists(app.path / "firmware/core_eda/index.json"));
  EXPECT_FALSE(std::filesystem::exists(app.path / "firmware/core_eda/repo"));
}

}  // namespace
}  // namespace tzor::studio

namespace tzor::studio::firmware {
namespace {

TEST(FirmwareDownloadTags, ApprovedOnlySortedAndDeduplicatedAgainstThePreviousEntry) {
  TempDir app;
  auto deps = test::deps_for(app.path);
  // A null tag leaves the key out altogether, which is how the 0.5 entry comes to be listed under
  // its version.
  auto art = [](const char* target, const char* version, const char* tag, const char* commit) {
    return std::string(R"({"target":")") + target +
           R"(","channel":"production","recommended":false,"published_at":"p","version":")" +
           version + "\",\"commit\":\"" + commit + "\"" +
           (tag ? std::string(",\"tag\":\"") + tag + "\"" : std::string()) + R"(,"sha256":"s"})";
  };
  // The wrist entry is left out for its target. The rest is listed from the highest name down, and
  // entries of equal name keep manifest order: v1 stays c1, c2, c1. The two v2 entries share
  // commit c3 and stand side by side, so they become one.
  const std::string manifest =
      R"({"schema_version":1,"artifacts":[)" + art("core_eda", "1", "v1", "c1") + "," +
      art("core_eda", "1b", "v1", "c2") + "," + art("core_eda", "1c", "v1", "c1") + "," +
      art("core_eda", "2", "v2", "c3") + "," + art("core_eda", "2b", "v2", "c3") + "," +
      art("wrist", "9", "v9", "c9") + "," + art("core_eda", "0.5", nullptr, "c0") + "]}";
  std::vector<std::string> asked;
  // Records each URL and returns the same manifest, so the list of URLs below also proves that a
  // single download was made.
  deps.http_get = [&](const std::string& url) -> Result<std::string> {
    asked.push_back(url);
    return manifest;
  };
  auto tags =
      firmware_list_core_repo_tags(deps, test::download_source("https://downloads.example.test/m"));
  ASSERT_TRUE(tags) << tags.error();
  std::string got;
  for (const auto& t : *tags) got += t.name + "@" + t.commit + " ";
  // v1 c1, c2, c1 stay three: only a repeat of the entry just before is dropped.
  EXPECT_EQ(got, "v2@c3 v1@c1 v1@c2 v1@c1 0.5@c0 ");
  EXPECT_EQ(asked, std::vector<std::string>{"https://downloads.example.test/m"});
  // Listing tags leaves no firmware folder behind.
  EXPECT_FALSE(std::filesystem::exists(app.path / "firmware"));
}

}  // namespace
}  // namespace tzor::studio::firmware
