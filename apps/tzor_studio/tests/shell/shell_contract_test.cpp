#include <gtest/gtest.h>

#include <set>

#include <tzor/json/read.hpp>

#include "dispatch/dispatcher.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

// The pages' table of the commands they call: every name must be a command, and every
// argument key of a synchronous command must be one the command reads.
TEST(PageCommandContract, NamesAndKeysMatchTheDispatcher) {
  auto path = std::filesystem::path(TZOR_STUDIO_UI_DIR) / "src" / "api" / "commands.json";
  auto text = testing::read_file(path);
  ASSERT_FALSE(text.empty()) << path;
  auto doc = json::parse(text);
  ASSERT_TRUE(doc) << doc.error().text();
  const auto* commands = doc->find("commands");
  ASSERT_TRUE(commands && commands->is_object());
  ASSERT_FALSE(commands->as_object().empty());
  for (const auto& [name, entry] : commands->as_object()) {
    const CommandSpec* spec = find_command(name);
    ASSERT_NE(spec, nullptr) << name << " is not a back-end command";
    const auto* keys = entry.find("args");
    ASSERT_TRUE(keys && keys->is_array()) << name;
    if (spec->kind != CommandKind::Sync) continue;
    std::set<std::string_view> read;
    for (const auto& a : spec->args)
      if (!a.key.empty()) read.insert(a.key);
    for (const auto& k : keys->as_array())
      EXPECT_TRUE(read.contains(k.as_string())) << name << " does not read " << k.as_string();
  }
}

}  // namespace
}  // namespace tzor::studio
