// The OpenAPI document the listeners serve: generated from the router's own table, so every route
// and method has an operation with the router's parameter names, and each listener names its own
// address as the server.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api_server/router.hpp"
#include "api_test_support.hpp"
#include "tzor/json/read.hpp"
#include "tzor/ops_runtime/api_openapi.hpp"

namespace tzor::ops_runtime::api {
namespace {

using testing::ServerFixture;

json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text.substr(0, 200);
  return v ? *v : json::Value();
}

// A route added to the table without an entry of its own (or an entry left for a route that was
// taken out) fails here by name.
TEST(OpenApi, EveryRouteAndMethodHasItsEntry) {
  EXPECT_EQ(openapi_mismatches(), std::vector<std::string>{});
}

TEST(OpenApi, TheDocumentListsTheTableWithItsParameterNames) {
  const auto doc = parsed(openapi_document("http://127.0.0.1:8787"));
  EXPECT_EQ(doc.find("openapi")->as_string(), "3.1.0");
  const auto& paths = doc.find("paths")->as_object();
  std::set<std::string> listed;
  for (const auto& [path, item] : paths)
    for (const auto& [method, op] : item.as_object()) listed.insert(method + " " + path);
  std::set<std::string> served;
  for (const auto& r : Router::route_table()) {
    std::string path;
    for (const auto& seg : r.segments)
      path += "/" + (seg.starts_with(":") ? "{" + seg.substr(1) + "}" : seg);
    if (r.get) served.insert("get " + path);
    if (r.post) served.insert("post " + path);
  }
  EXPECT_EQ(listed, served);

  struct Case {
    const char* path;
    const char* method;
    const char* parameter;
    long long maximum;
  } cases[] = {
      {"/v1/control/devices/{id}/wearer", "post", "id", 65535},
      {"/v1/control/devices/{id}/recording", "post", "id", 65535},
      {"/v1/gateways/{gw_id}/time", "post", "gw_id", 255},
  };
  for (const auto& c : cases) {
    const auto* op = paths.at(c.path).find(c.method);
    ASSERT_NE(op, nullptr) << c.path;
    const auto& p = op->find("parameters")->as_array().at(0);
    EXPECT_EQ(p.find("name")->as_string(), c.parameter) << c.path;
    EXPECT_EQ(p.find("in")->as_string(), "path");
    EXPECT_EQ(p.find("schema")->find("maximum")->as_unsigned(),
              static_cast<std::uint64_t>(c.maximum))
        << c.path;
  }
  // The bodies carry their members and their required ones.
  const auto* gateway_time = paths.at("/v1/gateways/{gw_id}/time").find("post");
  const auto& schema =
      *gateway_time->find("requestBody")->find("content")->find("application/json")->find("schema");
  EXPECT_EQ(json::to_string(*schema.find("required")), R"(["epoch","tz_offset_minutes"])");
  // Every operation's first tag is one of the document's tags, so the docs page lists it.
  std::set<std::string> tags;
  for (const auto& t : doc.find("tags")->as_array()) tags.insert(t.find("name")->as_string());
  for (const auto& [path, item] : paths)
    for (const auto& [method, op] : item.as_object())
      EXPECT_TRUE(tags.contains(op.find("tags")->as_array().at(0).as_string()))
          << method << " " << path;
}

TEST(OpenApi, ThePlacedServerIsWrittenAsJsonText) {
  const auto doc = parsed(openapi_document("http://stage \"left\".local:18080"));
  EXPECT_EQ(json::to_string(*doc.find("servers")),
            R"([{"url":"http://stage \"left\".local:18080"}])");
}

class OpenApiServed : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(internal.start(), 0); }
  ServerFixture internal;
};

// The documents used to be the web UI's fallback, so the docs page never had one.
TEST_F(OpenApiServed, BothDocumentsNameTheirServer) {
  for (const char* path : {"/openapi.json", "/openapi.local.json"}) {
    auto r = internal.request("GET", path);
    ASSERT_EQ(r.status, 200u) << path;
    ASSERT_NE(r.header("content-type"), nullptr) << path;
    EXPECT_EQ(*r.header("content-type"), "application/json") << path;
    const auto doc = parsed(r.body);
    // The fixture's requests name 127.0.0.1 as their Host.
    EXPECT_EQ(json::to_string(*doc.find("servers")), R"([{"url":"http://127.0.0.1"}])") << path;
  }
}

TEST(OpenApiServedExternally, TheLocalDocumentNamesTheInternalListener) {
  RuntimeConfig config;
  config.api_display_bind = "127.0.0.1:8787";
  ServerFixture external(true, config);
  ASSERT_NE(external.start(), 0);
  const auto own = parsed(external.request("GET", "/openapi.json").body);
  EXPECT_EQ(json::to_string(*own.find("servers")), R"([{"url":"http://127.0.0.1"}])");
  const auto local = parsed(external.request("GET", "/openapi.local.json").body);
  EXPECT_EQ(json::to_string(*local.find("servers")), R"([{"url":"http://127.0.0.1:8787"}])");
}

}  // namespace
}  // namespace tzor::ops_runtime::api
