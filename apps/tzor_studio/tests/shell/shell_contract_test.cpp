#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include <boost/asio/thread_pool.hpp>

#include "app.hpp"
#include "config/app_config.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/dialogs_fake.hpp"
#include "shell/shell_fake.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

// How commands.json names an argument's type: the dispatcher's reader of it, with "?" when
// the argument may be absent or null.
std::string type_word(const ArgSpec& a) {
  std::string word;
  switch (a.kind) {
    case ArgKind::State:
      break;
    case ArgKind::Text:
      word = "string";
      break;
    case ArgKind::U8:
      word = "u8";
      break;
    case ArgKind::U16:
      word = "u16";
      break;
    case ArgKind::U32:
      word = "u32";
      break;
    case ArgKind::U64:
      word = "u64";
      break;
    case ArgKind::I64:
      word = "i64";
      break;
    case ArgKind::Bool:
      word = "bool";
      break;
    case ArgKind::Json:
      word = "json";
      break;
    case ArgKind::U16List:
      word = "u16[]";
      break;
    case ArgKind::Record:
      word = std::string(a.record);
      break;
    case ArgKind::RecordList:
      word = std::string(a.record) + "[]";
      break;
  }
  return a.optional ? word + "?" : word;
}

// The entry the pages' list must hold for a command: the keys a page sends, in reading order,
// and each one's type. The shared state is the program's, never a page's.
json::Value expected_entry(const CommandSpec& c) {
  json::Value args = json::Value::array();
  json::Value types = json::Value::object();
  for (const auto& a : c.args) {
    if (a.kind == ArgKind::State) continue;
    args.push_back(json::Value(std::string(a.key)));
    types[a.key] = json::Value(type_word(a));
  }
  return json::Value::object({{"args", std::move(args)}, {"types", std::move(types)}});
}

// The pages' list of commands (`commands`, the ones a StudioApi wrapper calls; `unwrapped`, the
// ones no wrapper calls yet) against the dispatcher's argument records: every command on exactly
// one side of the list, every key and type as the record reads it. One text per fault.
std::vector<std::string> contract_faults(const json::Value& doc) {
  std::vector<std::string> faults;
  std::map<std::string, const json::Value*, std::less<>> listed;
  for (const char* section : {"commands", "unwrapped"}) {
    const auto* entries = doc.find(section);
    if (entries == nullptr || !entries->is_object()) {
      faults.push_back(std::string("no object ") + section);
      continue;
    }
    for (const auto& [name, entry] : entries->as_object())
      if (!listed.emplace(name, &entry).second) faults.push_back(name + " is listed twice");
  }
  for (const auto& [name, entry] : listed)
    if (find_command(name) == nullptr) faults.push_back(name + " is not a command of the desktop");
  for (const auto& c : command_table()) {
    auto it = listed.find(c.name);
    const std::string want = json::to_string(expected_entry(c));
    if (it == listed.end())
      faults.push_back(std::string(c.name) + " is missing; its entry: " + want);
    else if (json::to_string(*it->second) != want)
      faults.push_back(std::string(c.name) + " differs from its record: " + want);
  }
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(PageCommandContract, CommandsJsonMatchesTheArgumentRecords) {
  auto path = std::filesystem::path(TZOR_STUDIO_UI_DIR) / "src" / "api" / "commands.json";
  auto text = testing::read_file(path);
  ASSERT_FALSE(text.empty()) << path;
  auto doc = json::parse(text);
  ASSERT_TRUE(doc) << doc.error().text();
  const auto faults = contract_faults(*doc);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// The program's registration of every body, as main makes it: each command of the pages' list
// has exactly one body, registered with its own kind and record, and no registration is refused.
TEST(PageCommandContract, TheProgramRegistersEveryListedCommandOnce) {
  auto path = std::filesystem::path(TZOR_STUDIO_UI_DIR) / "src" / "api" / "commands.json";
  auto doc = json::parse(testing::read_file(path));
  ASSERT_TRUE(doc) << doc.error().text();
  auto ctx = generate_context(AssetStore{});
  FakeShell shell(&ctx);
  FakeDialogs dialogs;
  boost::asio::thread_pool pool(1);
  auto sidecar = std::make_shared<SidecarState>();
  Dispatcher dispatcher([](std::function<void()>) {}, sidecar);
  CommandEnv env;
  env.shell = &shell;
  env.dialogs = &dialogs;
  env.pool = pool.get_executor();
  env.sidecar = sidecar;
  register_commands(dispatcher, env);
  pool.join();

  EXPECT_TRUE(dispatcher.refused().empty()) << joined(dispatcher.refused());
  std::size_t listed = 0;
  for (const char* section : {"commands", "unwrapped"}) {
    const auto* entries = doc->find(section);
    ASSERT_TRUE(entries != nullptr && entries->is_object()) << section;
    for (const auto& [name, entry] : entries->as_object()) {
      ++listed;
      EXPECT_EQ(dispatcher.registrations(name), 1) << name;
    }
  }
  EXPECT_EQ(listed, command_table().size());
}

// Each kind of drift between the list and the records is a fault: a complete list with one
// change planted per case.
TEST(PageCommandContract, EachDriftIsAFault) {
  json::Value complete = json::Value::object();
  for (const auto& c : command_table()) complete[c.name] = expected_entry(c);
  const json::Value good =
      json::Value::object({{"commands", complete}, {"unwrapped", json::Value::object()}});
  ASSERT_TRUE(contract_faults(good).empty()) << joined(contract_faults(good));
  EXPECT_EQ(json::to_string(complete["send_gateway_command"]),
            R"({"args":["line","waitTimeoutMs","expectedDeviceIds","gatewayIpv4"],)"
            R"("types":{"expectedDeviceIds":"u16[]?","gatewayIpv4":"string?","line":"string",)"
            R"("waitTimeoutMs":"u64?"}})");

  struct Case {
    const char* name;
    std::function<void(json::Value&)> plant;
    const char* fault;
  } cases[] = {
      {"a command the list lacks",
       [](json::Value& d) { d["commands"].as_object().erase("get_snapshot"); },
       "get_snapshot is missing"},
      {"a command the desktop lacks",
       [](json::Value& d) { d["unwrapped"]["start_engine_now"] = d["commands"]["get_snapshot"]; },
       "start_engine_now is not a command of the desktop"},
      {"a command on both sides",
       [](json::Value& d) { d["unwrapped"]["get_snapshot"] = d["commands"]["get_snapshot"]; },
       "get_snapshot is listed twice"},
      {"a renamed key",
       [](json::Value& d) {
         auto& e = d["commands"]["timer_start"];
         e["args"] = json::Value(json::Array{json::Value("duration")});
         e["types"] = json::Value::object({{"duration", json::Value("u64?")}});
       },
       "timer_start differs"},
      {"another type",
       [](json::Value& d) { d["commands"]["timer_start"]["types"]["durationMs"] = "u32?"; },
       "timer_start differs"},
      {"a required key listed as optional",
       [](json::Value& d) { d["commands"]["start_session"]["types"]["name"] = "string?"; },
       "start_session differs"},
      {"a key the record does not read",
       [](json::Value& d) {
         d["commands"]["get_snapshot"]["args"].push_back(json::Value("sessionId"));
       },
       "get_snapshot differs"},
  };
  for (const auto& c : cases) {
    json::Value doc = good;
    c.plant(doc);
    const auto faults = contract_faults(doc);
    ASSERT_EQ(faults.size(), 1u) << c.name << ":\n" << joined(faults);
    EXPECT_TRUE(faults[0].starts_with(c.fault)) << c.name << ": " << faults[0];
  }
}

}  // namespace
}  // namespace tzor::studio
