/*
 * Covers hashing of participant ids, the switch that enables it for logs and JSON, the stored
 * pepper and the choice of data folder. Much of this depends on process-wide state, namely
 * environment variables and the process pepper, so the tests set what they rely on through scoped
 * helpers. Fixed digests pin the hash output, and temporary folders keep pepper files apart.
 */
#include "tzor/ops_runtime/participant_hash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime {
namespace {

// Seventeen characters, the same length that is_pepper_text requires.
constexpr std::string_view kPepper = "ABCDEFGHIJKLMNOPQ";
// Expected digest of P-17 under kPepper, shared by the direct hash, log and JSON tests.
constexpr std::string_view kP17 =
    "9f5ff600114276e85cf39200316cb3b205552e9a46eedc903441c78219f2d753";

// A null value starts the scope with the variable unset. The end of the scope unsets it too and
// does not bring back an earlier value, so do not nest two scopes for the same name and rely on
// the outer one afterwards.
struct ScopedEnv {
  std::string name;
  ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

struct TempDir {
  std::filesystem::path path;
  // The random suffix keeps runs on the same machine from sharing a folder.
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("tzor_pepper_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(HashParticipantId, PepperThenTextWhateverTheSwitch) {
  // With the switch unset the function still hashes; it is the callers that write logs or JSON
  // which follow the switch.
  ScopedEnv off(std::string(kHashSwitchVariable), nullptr);
  EXPECT_EQ(hash_participant_id("P-17", kPepper), kP17);
  EXPECT_EQ(hash_participant_id("", kPepper),
            "81ef17f513f4959ba2a8243fa1412fa11b7d8f2c064da1f7ae98429188b6229c");
  // These two bytes are one non-ASCII character in UTF-8, which pins the hash to the bytes as
  // given.
  EXPECT_EQ(hash_participant_id("\xc3\xa9", kPepper),
            "bdba2768f5cef29a42b632cb4d5fcb1c4fd7e5645ed4be6c7f4cea161ad35c12");
}

TEST(HashSwitch, OnlyOneOrTrue) {
  struct Case {
    const char* value;
    bool on;
  };
  // Letter case does not matter, but the whole value has to match: nothing is trimmed, and 01 is
  // not read as the number 1.
  const Case cases[] = {{"1", true},      {"true", true}, {"TRUE", true},  {"True", true},
                        {"yes", false},   {"on", false},  {"01", false},   {" true", false},
                        {"true ", false}, {"", false},    {"\xff", false}, {nullptr, false}};
  for (const auto& c : cases) {
    ScopedEnv env(std::string(kHashSwitchVariable), c.value);
    EXPECT_EQ(hash_switch_on(), c.on) << (c.value ? c.value : "<unset>");
  }
}

TEST(ParticipantIdForLog, FollowsTheSwitchAtEveryCall) {
  set_process_pepper(std::string(kPepper));
  {
    ScopedEnv on(std::string(kHashSwitchVariable), "1");
    EXPECT_EQ(participant_id_for_log("P-17"), std::string(kP17));
  }
  // The inner scope has unset the switch, so this shows that the value is read on each call and
  // not cached.
  EXPECT_EQ(participant_id_for_log("P-17"), std::nullopt);
}

TEST(RedactParticipantIds, WalksArraysAndObjectsButNotNonStrings) {
  set_process_pepper(std::string(kPepper));
  // Only a string directly under the exact key participant_id is replaced, at whatever depth the
  // walk reaches. Similar key names, a bare array element with that text, numbers and null stay as
  // they are. An array or object that is itself the value of participant_id is not entered, so the
  // ids inside a and o remain.
  const std::string input =
      R"({"participant_id":"P-17","participantId":"P-17","participant_uid":"P-17",)"
      R"("nested":[{"deep":{"participant_id":"P-17"}},"participant_id",[{"participant_id":"P-17"}]],)"
      R"("n":{"participant_id":5},"a":{"participant_id":[{"participant_id":"P-17"}]},)"
      R"("o":{"participant_id":{"participant_id":"P-17"}},"z":{"participant_id":null}})";
  const std::string h(kP17);
  {
    ScopedEnv on(std::string(kHashSwitchVariable), "true");
    json::Value v = *json::parse(input);
    redact_participant_ids_in_json(v);
    // The written text has its keys in sorted order, so it differs from the order of the input.
    EXPECT_EQ(json::to_string(v),
              R"({"a":{"participant_id":[{"participant_id":"P-17"}]},"n":{"participant_id":5},)"
              R"("nested":[{"deep":{"participant_id":")" +
                  h +
                  R"("}},"participant_id",)"
                  R"([{"participant_id":")" +
                  h +
                  R"("}]],"o":{"participant_id":{"participant_id":"P-17"}},)"
                  R"("participantId":"P-17","participant_id":")" +
                  h +
                  R"(",)"
                  R"("participant_uid":"P-17","z":{"participant_id":null}})");
  }
  // The switch is unset again here, so redaction must leave the document equal to its copy.
  json::Value untouched = *json::parse(input);
  const json::Value before = untouched;
  redact_participant_ids_in_json(untouched);
  EXPECT_EQ(untouched, before);
}

bool is_pepper_text(const std::string& p) {
  if (p.size() != 17) return false;
  for (char c : p)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

TEST(Pepper, CreatedOnceWithUserOnlyPermissionsThenReused) {
  // An override in the environment would be returned instead of using the file.
  ScopedEnv no_override(std::string(kPepperVariable), nullptr);
  TempDir dir;
  // This subfolder does not exist yet, so the call also has to create it.
  const auto folder = dir.path / "studio.tzor.desktop";
  const std::string first = load_or_create_pepper(folder);
  EXPECT_TRUE(is_pepper_text(first)) << first.size();
  const auto file = folder / std::string(kPepperFileName);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(load_or_create_pepper(folder), first);

  TempDir other;
  EXPECT_NE(load_or_create_pepper(other.path), first);
}

TEST(Pepper, SettingOverridesAndInvalidStoredFileIsReplaced) {
  TempDir dir;
  {
    ScopedEnv override_pepper(std::string(kPepperVariable), "0123456789abcdefg");
    EXPECT_EQ(load_or_create_pepper(dir.path), "0123456789abcdefg");
    // A valid override is used without writing anything to disk.
    EXPECT_FALSE(std::filesystem::exists(dir.path / std::string(kPepperFileName)));
  }
  {
    // Too short to be a pepper: the stored file wins.
    ScopedEnv bad_override(std::string(kPepperVariable), "short");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. The trailing newline is not part of the 17-character pepper expected below.
    std::ofstream(dir.path / std::string(kPepperFileName)) << "QRSTUVWXYZabcdefg\n";
    EXPECT_EQ(load_or_create_pepper(dir.path), "QRSTUVWXYZabcdefg");
  }
}

TEST(Pepper, DamagedFileIsReplacedAndKept) {
  ScopedEnv no_override(std::string(kPepperVariable), nullptr);
  TempDir dir;
  std::ofstream(dir.path / std::string(kPepperFileName)) << "bad";
  const std::string p = load_or_create_pepper(dir.path);
  EXPECT_TRUE(is_pepper_text(p));
  // Getting the same value again shows that the new pepper replaced the damaged text on disk.
  EXPECT_EQ(load_or_create_pepper(dir.path), p);
}

TEST(Pepper, UnwritableFolderStillGivesAPepper) {
  ScopedEnv no_override(std::string(kPepperVariable), nullptr);
  TempDir dir;
  // A regular file in place of a parent folder makes creation fail even for a user whom permission
  // bits would not stop.
  std::ofstream(dir.path / "not_a_dir") << "x";
  const std::string p = load_or_create_pepper(dir.path / "not_a_dir" / "sub");
  EXPECT_TRUE(is_pepper_text(p));
}

TEST(AppDataDir, FollowsTheEnvironment) {
  // Cleared so that a value from the host cannot influence the result.
  ScopedEnv local("LOCALAPPDATA", nullptr);
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(default_app_data_dir(), std::filesystem::path("/x/data/studio.tzor.desktop"));
  }
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  // Used only once XDG_DATA_HOME is unset; the .local/share part is then added below it.
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(default_app_data_dir(),
            std::filesystem::path("/home/u/.local/share/studio.tzor.desktop"));
}

}  // namespace
}  // namespace tzor::ops_runtime
