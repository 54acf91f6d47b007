/*
 * Pins down which platform operations the pages of each window may call. The tests go from the
 * default sets, through the table built from them and its check, to the parser that splits a
 * command name into module and operation. The expected counts are literal, so granting or
 * withdrawing an operation means updating them here.
 */
#include <gtest/gtest.h>

#include "config/capabilities.hpp"

namespace tzor::studio {
namespace {

// Goes from each module's default set into the table, so an operation listed but not granted is
// caught as well as a wrong count.
TEST(Permissions, DefaultSetsPerModule) {
  struct Case {
    PlatformModule m;
    std::size_t count;
  } cases[] = {
      {PlatformModule::App, 7},   {PlatformModule::Event, 4},   {PlatformModule::Image, 5},
      {PlatformModule::Menu, 22}, {PlatformModule::Path, 8},    {PlatformModule::Resources, 1},
      {PlatformModule::Tray, 11}, {PlatformModule::Webview, 4}, {PlatformModule::Window, 26},
  };
  auto table = build_permission_table();
  std::size_t total = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(default_set(c.m).size(), c.count) << module_name(c.m);
    for (auto op : default_set(c.m)) {
      // at throws when the operation has no entry, which fails the test.
      const auto& grants = table.grants.at(OperationKey{c.m, std::string(op)});
      // Event operations carry two grants and the others one; the loop below holds each grant to
      // the same labels and page rule.
      EXPECT_EQ(grants.size(), c.m == PlatformModule::Event ? 2u : 1u) << op;
      for (const auto& g : grants) {
        EXPECT_EQ(g.window_labels, (std::vector<std::string>{"main", "presenter", "timer"}));
        EXPECT_TRUE(g.webview_labels.empty());
        EXPECT_TRUE(g.own_pages_only);
      }
    }
    total += c.count;
  }
  // The nine counts add up to 88. The table having that size too shows that it holds nothing
  // beyond the default sets.
  EXPECT_EQ(total, 88u);
  EXPECT_EQ(table.size(), 88u);
  // Order is compared as well as content: "path" leads here, although the cases above start with
  // App.
  std::vector<std::string_view> order;
  for (auto m : top_level_default_set()) order.push_back(module_name(m));
  EXPECT_EQ(order, (std::vector<std::string_view>{"path", "event", "window", "webview", "app",
                                                  "image", "resources", "menu", "tray"}));
}

// A call passes only if the operation is granted, the label matches in full and the page is the
// program's own. "Main" and "main2" fail on the label; show, hide and close fail even for listed
// windows.
TEST(Permissions, Check) {
  auto t = build_permission_table();
  struct Case {
    PlatformModule m;
    const char* op;
    const char* label;
    bool own;
    bool granted;
  } cases[] = {
      {PlatformModule::Event, "listen", "main", true, true},
      {PlatformModule::Event, "listen", "presenter", true, true},
      {PlatformModule::Event, "unlisten", "timer", true, true},
      {PlatformModule::Window, "inner_size", "timer", true, true},
      {PlatformModule::Window, "toggle_maximize", "main", true, true},
      {PlatformModule::Window, "set_size", "timer", true, false},
      {PlatformModule::Window, "set_position", "main", true, false},
      {PlatformModule::Window, "show", "main", true, false},
      {PlatformModule::Window, "hide", "presenter", true, false},
      {PlatformModule::Window, "close", "main", true, false},
      {PlatformModule::Webview, "create_webview", "main", true, false},
      {PlatformModule::Event, "listen", "fourth", true, false},
      {PlatformModule::Event, "listen", "Main", true, false},
      {PlatformModule::Event, "listen", "main2", true, false},
      {PlatformModule::Event, "listen", "", true, false},
      {PlatformModule::Event, "listen", "main", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t.check(c.m, c.op, c.label, c.own), c.granted) << c.op << " " << c.label;
}

// A name needs the "platform:" prefix, a known module and a dot before the operation. The outputs
// m and op are compared only after a successful parse, so their content after a failure is left
// open.
TEST(Permissions, PlatformCommandNames) {
  struct Case {
    const char* name;
    bool ok;
    PlatformModule m;
    const char* op;
  } cases[] = {
      {"platform:window.set_size", true, PlatformModule::Window, "set_size"},
      {"platform:event.listen", true, PlatformModule::Event, "listen"},
      {"platform:nosuch.listen", false, {}, ""},
      {"platform:event", false, {}, ""},
      {"event.listen", false, {}, ""},
  };
  for (const auto& c : cases) {
    PlatformModule m{};
    std::string op;
    EXPECT_EQ(parse_platform_command(c.name, m, op), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(m, c.m);
      EXPECT_EQ(op, c.op);
    }
  }
}

}  // namespace
}  // namespace tzor::studio
