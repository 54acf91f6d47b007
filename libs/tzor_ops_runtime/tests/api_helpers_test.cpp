// The API frame's pure helpers: ids, text cleaning, identity, path parameters, web UI paths,
// the answer cache, and the gateway line sender against a loopback listener.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>
#include "api_server/extract.hpp"
#include "api_server/spa.hpp"

#include "api_server/datagram_send.hpp"
#include "tzor/base/hash.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"
#include "tzor/ops_runtime/api_server_idempotency.hpp"

namespace tzor::ops_runtime::api {
// Declared here because the timer test at the end calls it directly. The declaration must match
// the definition's signature and stay outside the unnamed namespace below, or it would name a
// different function and the link would fail.
json::Value timer_state_json(const RuntimeTimer& t, std::int64_t now);

namespace {
namespace fs = std::filesystem;
using json::Value;

// The id is the millisecond time multiplied by 1000 plus a number below 1000 derived from the
// texts. Here 1'700'000'000'000 becomes 1'700'000'000'000'000, and the two text lists add 21 and
// 238. Different texts at the same millisecond can thus get different ids, and the pinned values
// catch any change to how the texts are hashed.
TEST(ApiDeriveEventId, MatchesTheWorkedExamples) {
  EXPECT_EQ(derive_event_id(1'700'000'000'000, {"external_event", "external_event", "external"}),
            1'700'000'000'000'021);
  EXPECT_EQ(derive_event_id(1'700'000'000'000, {"external_marker", "external", "marker"}),
            1'700'000'000'000'238);
}

TEST(ApiDeriveEventId, SaturatesInsteadOfOverflowing) {
  // Regression: the product and the final addition used to overflow signed 64-bit arithmetic.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // At this end the product stops at the minimum and the text part is still added, so the result
  // lies from kMin up to kMin + 999. That is why the low case checks a range while the high cases
  // check an exact value.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(derive_event_id(kMax, {"a"}), kMax);
  // kMax / 1000 is 9223372036854775, so adding 1 gives the smallest time whose product with 1000
  // no longer fits: 9223372036854776000 is above 9223372036854775807.
  EXPECT_EQ(derive_event_id(kMax / 1000 + 1, {"a"}), kMax);
  std::int64_t low = derive_event_id(kMin, {"a"});
  EXPECT_GE(low, kMin);
  EXPECT_LT(low, kMin + 1000);
}

// The order of the steps decides the results. Cutting before trimming turns "  ab" with a limit of
// 2 into two spaces, which trim to nothing and yield the fallback. Cleaning before cutting means
// the two accented letters do not use up the limit of 4, so "abcd" survives whole. Tabs and
// newlines are removed, not replaced by spaces.
TEST(ApiTruncateChars, CleansCutsThenTrims) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"  ab", 2, "fb"},
      {"abcdef", 4, "abcd"},
      {"abc   ", 10, "abc"},
      {"\xc3\xa9\xc3\xa9"
       "abcd",
       4, "abcd"},
      {"\xc3\xa9\xe2\x82\xac", 10, "fb"},
      {std::string(47, ' ') + "xy", 48, "x"},
      {"a\tb\nc", 10, "abc"},
  };
  // "fb" is the fallback, returned when nothing is left after cleaning, cutting and trimming.
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, "fb", c.max), c.want) << c.text;
}

// The label is taken from the trimmed legacy source first, then "client:" plus the id, then the
// client name, and last the default. A field that is empty after cleaning is passed over, so a
// client with a blank id and a non-ASCII name ends at "dflt" and yields no client object.
TEST(ApiClientIdentity, LabelPrecedenceAndClientObject) {
  struct Case {
    const char* name;
    // The aggregate is filled by position: id, name, role, platform. The "ios" in fourth place
    // therefore comes out as client_platform, although the JSON prints platform before role.
    std::optional<ClientIdentityFields> client;
    std::optional<std::string> source;
    std::string want_source;
    std::string want_client;  // "" when absent
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, "dflt", ""},
      {"legacy source wins", ClientIdentityFields{"id1", "Name", std::nullopt, std::nullopt},
       "  legacy ", "legacy",
       R"({"client_id":"id1","client_name":"Name","client_platform":null,"client_role":null})"},
      {"client id", ClientIdentityFields{"abc", std::nullopt, std::nullopt, std::nullopt},
       std::nullopt, "client:abc",
       R"({"client_id":"abc","client_name":null,"client_platform":null,"client_role":null})"},
      {"long client id cut to 40",
       ClientIdentityFields{std::string(50, 'z'), std::nullopt, std::nullopt, std::nullopt},
       std::nullopt, "client:" + std::string(33, 'z'), ""},
      {"name", ClientIdentityFields{std::nullopt, "Tablet", std::nullopt, "ios"}, std::nullopt,
       "Tablet",
       R"({"client_id":null,"client_name":"Tablet","client_platform":"ios","client_role":null})"},
      {"blank fields count as absent",
       ClientIdentityFields{"  ", "\xc3\xa9", std::nullopt, std::nullopt}, std::nullopt, "dflt",
       ""},
      {"empty legacy source falls through", std::nullopt, "", "dflt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = resolve_client_identity(c.client, c.source, "dflt");
    EXPECT_EQ(id.source, c.want_source);
    // The limit of 40 covers the whole label: the 7 characters of "client:" leave room for 33 of
    // the 50 z's. This case checks the label alone, its want_client being a filler, and it is
    // skipped by its name, so renaming the case means changing this text too.
    if (std::string(c.name) == "long client id cut to 40") continue;
    EXPECT_EQ(id.client ? json::to_string(*id.client) : "", c.want_client);
  }
}

TEST(ApiClientIdentity, SourceWithoutClientWarnsEveryTime) {
  // The sink has to exist before the calls, since it counts what is logged while it is alive.
  base::log::CaptureSink cap(base::log::Level::Warn);
  const std::string msg =
      "deprecation: body 'source' provided without a 'client' object; this fallback will be "
      "removed "
      "in v1.1. Send a body `client` object instead.";
  resolve_client_identity(std::nullopt, "x", "d");
  resolve_client_identity(ClientIdentityFields{std::nullopt, std::nullopt, "role", std::nullopt},
                          "x", "d");
  // An id is present here, so this call adds no warning and the expected count stays at the two
  // from the calls above.
  resolve_client_identity(ClientIdentityFields{"id", std::nullopt, std::nullopt, std::nullopt}, "x",
                          "d");
  EXPECT_EQ(cap.count(base::log::Level::Warn, msg), 2u);
}

TEST(ApiClientIdentity, DeprecationWarningLooksAtTheFieldsAsSent) {
  // Fault pinned: a client_id or client_name that cleaned to nothing (only spaces, only
  // non-ASCII) was taken for a missing client object and the deprecation warning was logged.
  const std::string msg =
      "deprecation: body 'source' provided without a 'client' object; this fallback will be "
      "removed in v1.1. Send a body `client` object instead.";
  using F = ClientIdentityFields;
  struct Case {
    const char* name;
    // The outer optional tells a client that was not sent from one sent without fields. Both warn
    // when a source is present, because neither carries an id or a name.
    std::optional<F> client;
    std::optional<std::string> source;
    // The warning depends on presence, not content: an empty source still counts as sent, and a
    // blank id or name still counts as a client. Role and platform alone do not.
    bool warns;
  } cases[] = {
      {"source, no client", std::nullopt, "x", true},
      {"empty source, no client", std::nullopt, "", true},
      {"no source, no client", std::nullopt, std::nullopt, false},
      {"no source, blank id", F{"   ", std::nullopt, std::nullopt, std::nullopt}, std::nullopt,
       false},
      {"source, client without fields", F{}, "x", true},
      {"source, role and platform only", F{std::nullopt, std::nullopt, "r", "p"}, "x", true},
      {"source, blank id", F{"   ", std::nullopt, std::nullopt, std::nullopt}, "x", false},
      {"source, empty id", F{"", std::nullopt, std::nullopt, std::nullopt}, "x", false},
      {"source, non-ASCII name", F{std::nullopt, "\xc3\xa9", std::nullopt, std::nullopt}, "x",
       false},
      {"source, blank id and name", F{" ", "\t", std::nullopt, std::nullopt}, "x", false},
      {"source, usable name", F{std::nullopt, "Tablet", std::nullopt, std::nullopt}, "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for each case keeps the counts separate, so the expected value is 1 or 0 and not
    // a running total.
    base::log::CaptureSink cap(base::log::Level::Warn);
    resolve_client_identity(c.client, c.source, "d");
    EXPECT_EQ(cap.count(base::log::Level::Warn, msg), c.warns ? 1u : 0u);
  }
  // The label and the client object still use the cleaned fields.
  auto blank =
      resolve_client_identity(F{"   ", std::nullopt, std::nullopt, std::nullopt}, "x", "d");
  EXPECT_EQ(blank.source, "x");
  EXPECT_FALSE(blank.client.has_value());
}

// An object gets the client as a member, replacing one it already has: the 1 under "client" is
// lost. Any other value, such as the text "t", moves under "value" so that there is an object to
// hold the client. Without a client the value comes back unchanged, so 5 stays a bare number.
TEST(ApiAttachClientIdentity, ObjectsGainClientOthersAreWrapped) {
  Value client = Value::object({{"client_id", Value("c")}});
  EXPECT_EQ(json::to_string(attach_client_identity(Value("t"), client)),
            R"({"client":{"client_id":"c"},"value":"t"})");
  EXPECT_EQ(json::to_string(attach_client_identity(
                Value::object({{"client", Value(1)}, {"a", Value(2)}}), client)),
            R"({"a":2,"client":{"client_id":"c"}})");
  EXPECT_EQ(json::to_string(attach_client_identity(Value(5), std::nullopt)), "5");
}

// An absent id is reported as nullopt, never as an empty string: a list with no values, a value of
// spaces and a non-ASCII value all give that result.
TEST(ApiRequestId, FirstReadableTrimmedValue) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(request_id_from_values(V{"   "}), std::nullopt);
  EXPECT_EQ(request_id_from_values(V{"  abc  "}), "abc");
  EXPECT_EQ(request_id_from_values(V{"\xc3\xa9"}), std::nullopt);
  EXPECT_EQ(request_id_from_values(V{"first", "second"}), "first");
  EXPECT_EQ(request_id_from_values(V{}), std::nullopt);
}

// Members without a value are still written, as null or an empty array, so the set of keys is the
// same in both forms. An empty object and a default Value differ as state: the first prints {} and
// the second null. The simple form takes no device id and writes null for it.
TEST(ApiAckBody, MembersAndSimpleForm) {
  auto full = control_ack_body("switch_stage", 7, "external", std::nullopt, {Value("d")},
                               {Value("w")}, {}, Value::object(), std::string("r1"));
  EXPECT_EQ(
      json::to_string(full),
      R"({"client":null,"command":"switch_stage","debug":["d"],"device_id":7,"errors":[],"ok":true,"request_id":"r1","source":"external","state":{},"warnings":["w"]})");
  auto simple =
      control_ack_body_simple("participant_note", "s", std::nullopt, {}, Value(), std::nullopt);
  EXPECT_EQ(
      json::to_string(simple),
      R"({"client":null,"command":"participant_note","debug":[],"device_id":null,"errors":[],"ok":true,"request_id":null,"source":"s","state":null,"warnings":[]})");
}

// A body text that was sent wins even when it is empty, so a caller can store an empty note. The
// value's "text" member counts only if it is a string; the number 5 falls through to "note".
TEST(ApiNoteText, BodyTextThenValueTextThenDefault) {
  EXPECT_EQ(note_text_or_default(std::string(""), Value::object({{"text", Value("v")}})), "");
  EXPECT_EQ(note_text_or_default(std::nullopt, Value::object({{"text", Value("v")}})), "v");
  EXPECT_EQ(note_text_or_default(std::nullopt, Value::object({{"text", Value(5)}})), "note");
  EXPECT_EQ(note_text_or_default(std::nullopt, std::nullopt), "note");
}

// A member of the wrong type or range is ignored without failing the rest of the document.
// request_id must be an integer that fits 32 unsigned bits, so 4294967295 is kept while
// 4294967296, -1 and 7.0 are not. "message" stands in for "result" only when "result" is missing:
// a result of 5 blocks the fallback and leaves the field absent.
TEST(ApiRecordingOutcome, MergesOnlyFittingMembers) {
  struct Case {
    const char* doc;
    const char* want;  // request_id|phase|status|result, "-" for absent
  } cases[] = {
      {R"({"request_id":7})", "7|-|-|-"},
      {R"({"request_id":4294967295})", "4294967295|-|-|-"},
      {R"({"request_id":4294967296})", "-|-|-|-"},
      {R"({"request_id":-1})", "-|-|-|-"},
      {R"({"request_id":7.0})", "-|-|-|-"},
      {R"({"phase":null,"status":"ok"})", "-|-|ok|-"},
      {R"({"result":5,"message":"m"})", "-|-|-|-"},
      {R"({"message":"m"})", "-|-|-|m"},
      {R"({"result":"r","message":"m","phase":"acked"})", "-|acked|-|r"},
      {R"([1,2])", "-|-|-|-"},
  };
  for (const auto& c : cases) {
    // The parser writes into the status it is given, so each case starts from an empty one;
    // otherwise a value from an earlier document could remain.
    GatewayCommandStatus st;
    // The parse result is dereferenced unchecked, so each document in the table has to be valid
    // JSON.
    parse_recording_outcome(st, *json::parse(c.doc));
    auto o = [](const auto& v) {
      if (!v) return std::string("-");
      // The choice must be made at compile time, since std::to_string has no overload for
      // std::string. decay_t strips the const reference that decltype(*v) yields, without which
      // the comparison would be false for strings.
      if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>)
        return *v;
      else
        return std::to_string(*v);
    };
    EXPECT_EQ(o(st.request_id) + "|" + o(st.phase) + "|" + o(st.status) + "|" + o(st.result),
              c.want)
        << c.doc;
  }
}

// The segment is percent-decoded first and parsed afterwards, so "%2B5" reads as "+5" and gives 5.
// One leading plus and leading zeros are accepted. A percent sign without two hex digits after it
// stays as text: in "%%31" the first one is kept and "%31" becomes "1", hence "%1" in the refusal.
// Bytes that are not UTF-8 get their own refusal, which names the parameter instead of the value.
TEST(ApiPathParams, UnsignedGrammarAndTexts) {
  struct Case {
    std::string seg;
    // The bound is inclusive and passed apart from the type name, which shows up in the refusal
    // text, so the two have to agree in each row.
    std::uint64_t max;
    const char* type;
    std::optional<std::uint64_t> want;
    std::string refusal;
  } cases[] = {
      {"0", 65535, "u16", 0, ""},
      {"65535", 65535, "u16", 65535, ""},
      {"65536", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse `65536` to a `u16`"},
      {"+7", 65535, "u16", 7, ""},
      {"00012", 65535, "u16", 12, ""},
      {"%31%32", 65535, "u16", 12, ""},
      {"-1", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse `-1` to a `u16`"},
      {"7a", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse `7a` to a `u16`"},
      {"+", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse `+` to a `u16`"},
      {"%20", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse ` ` to a `u16`"},
      {"%ff", 65535, "u16", std::nullopt, "Invalid URL: Invalid UTF-8 in `id`"},
      {"%2B5", 65535, "u16", 5, ""},
      {"%zz", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse `%zz` to a `u16`"},
      {"%%31", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse `%1` to a `u16`"},
      {"1%3", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse `1%3` to a `u16`"},
      {"1%", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse `1%` to a `u16`"},
      {"%C3%A9", 65535, "u16", std::nullopt, "Invalid URL: Cannot parse `\xC3\xA9` to a `u16`"},
      {"4294967295", 4294967295, "u32", 4294967295, ""},
      {"4294967296", 4294967295, "u32", std::nullopt,
       "Invalid URL: Cannot parse `4294967296` to a `u32`"},
  };
  for (const auto& c : cases) {
    PathParams p{{"id", c.seg}};
    auto got = parse_unsigned_path_param(p, "id", c.max, c.type);
    if (c.want) {
      // ASSERT leaves the test on failure. This matters because dereferencing the result without a
      // value, or reading error() when it holds one, is undefined behaviour.
      ASSERT_TRUE(got.has_value()) << c.seg;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.seg;
      EXPECT_EQ(got.error().status, 400);
      EXPECT_EQ(got.error().body, c.refusal);
    }
  }
  PathParams neg{{"id", "-3"}};
  EXPECT_EQ(*parse_i64_path_param(neg, "id"), -3);
  PathParams bad{{"id", "x"}};
  EXPECT_EQ(parse_i64_path_param(bad, "id").error().body,
            "Invalid URL: Cannot parse `x` to a `i64`");
}

// nullopt means the path is refused, while an empty string is the valid result for the root.
// Checks apply to the decoded text, so "%2e%2e" is refused like "..", and an encoded slash or
// backslash separates segments. An escape with two following characters that are not both hex
// digits is refused, but one cut short by the end of the path stays literal, as in "file%4". A
// plus sign is not turned into a space.
TEST(ApiSpaPaths, FileMapping) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"/", ""},
      {"/a//b/./c", "a/b/c"},
      {"/a\\b", "a/b"},
      {"/x/%2e%2e/y", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%00", std::nullopt},
      {"/%ff", std::nullopt},
      {"/file%4", "file%4"},
      {"/file%", "file%"},
      {"/%4G", std::nullopt},
      {"/%%41", std::nullopt},
      {"/%41%6a", "Aj"},
      {"/a%2Fb%5cc", "a/b/c"},
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/app.js?v=1#x", "app.js"},
      {"/a+b%20c", "a+b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(spa_path_to_file(c.path), c.want) << c.path;
}

// Letter case and the query are ignored, and the name must be a whole first segment, so
// "/coordinatorX" falls back to index.html. The path is not decoded at this stage, which is why
// "/%63oordinator" gets index.html as well.
TEST(ApiSpaPaths, PageChoice) {
  struct Case {
    const char* path;
    const char* page;
  } cases[] = {
      {"/Coordinator/", "coordinator.html"},
      {"/coordinator", "coordinator.html"},
      {"/coordinator/session/42?x=1", "coordinator.html"},
      {"/coordinatorX", "index.html"},
      {"/splash/anything", "splashscreen.html"},
      {"/splashscreen", "splashscreen.html"},
      {"/docs/intro", "docs.html"},
      {"/presenter", "presenter.html"},
      {"", "index.html"},
      {"/%63oordinator", "index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(spa_page_for_path(c.path), c.page) << c.path;
}

// A new base goes directly after the head tag, ahead of any other element, because browsers use
// the first base with an href. That is how the page with an upper-case BASE ends up with the
// relative one in effect. With no head, one is created after the html tag, or at the very front
// when that tag is never closed. Text without html markup is left alone.
TEST(ApiSpaPaths, BaseInjection) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<html><head><title>t</title></head></html>",
       R"(<html><head><base href="./"><title>t</title></head></html>)"},
      {"<HEAD></HEAD>", R"(<HEAD><base href="./"></HEAD>)"},
      {R"(<head><base href="/x/"></head>)", R"(<head><base href="/x/"></head>)"},
      {"<head><BASE href=\"/\"></head>", "<head><base href=\"./\"><BASE href=\"/\"></head>"},
      {R"(<html lang="en"><body></body></html>)",
       R"(<html lang="en"><head><base href="./"></head><body></body></html>)"},
      {R"(<head lang="en"></head>)", R"(<head lang="en"></head>)"},
      {"<html", R"(<head><base href="./"></head><html)"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_base_href(c.in), c.out) << c.in;
}

// The immutable policy follows the parent folder, which must be named exactly "assets":
// "assets/sub/app.js" and "Assets/x.css" get the one-hour policy. The folder is considered before
// the file type, so an HTML page inside assets is immutable while index.html elsewhere is
// no-cache. The extension is matched without regard to case, and an unknown or missing one gives
// application/octet-stream.
TEST(ApiSpaPaths, ContentTypesAndCachePolicies) {
  struct Case {
    const char* file;
    const char* type;
    const char* cache;
  } cases[] = {
      {"/d/assets/app-3f2a.js", "text/javascript; charset=utf-8",
       "public, max-age=31536000, immutable"},
      {"/d/assets/sub/app.js", "text/javascript; charset=utf-8", "public, max-age=3600"},
      {"/d/assets/page.html", "text/html; charset=utf-8", "public, max-age=31536000, immutable"},
      {"/d/logo.svg", "image/svg+xml", "public, max-age=3600"},
      {"/d/DATA.JSON", "application/json; charset=utf-8", "public, max-age=3600"},
      {"/d/index.html", "text/html; charset=utf-8", "no-cache"},
      {"/d/blob", "application/octet-stream", "public, max-age=3600"},
      {"/d/Assets/x.css", "text/css; charset=utf-8", "public, max-age=3600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_for(c.file), c.type) << c.file;
    EXPECT_EQ(cache_policy_for(c.file), c.cache) << c.file;
  }
}

// Owns a folder for the length of one test and deletes it with all its contents at scope end.
class TempDir {
 public:
  TempDir() {
    // The process id keeps test processes running at the same time apart, and the counter
    // separates several folders within one process.
    path_ = fs::temp_directory_path() /
            ("tzor_api_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  // The error_code overload reports a failed removal instead of throwing, since an exception
  // leaving a destructor would end the process.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Creates the parent folders first, because ofstream does not. The path must be relative:
  // joining an absolute one would replace the temporary folder. The stream is a temporary, so the
  // file is closed before the function returns.
  void write(const fs::path& rel, std::string_view text) const {
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << text;
  }

 private:
  // Shared by all instances and not atomic, so the folders are to be created from one thread.
  static inline int counter_ = 0;
  fs::path path_;
};

// The walk starts at the executable and climbs: from root/bin/deep it reaches root, where
// apps/tzor_studio/ui/dist exists. The "empty" folder does hold a file, but readme.txt is not a
// page, so it does not count as configured.
TEST(ApiSpaFolder, SearchOrder) {
  TempDir t;
  t.write("configured/docs.html", "d");
  t.write("empty/readme.txt", "r");
  t.write("root/apps/tzor_studio/ui/dist/coordinator.html", "c");
  t.write("root/apps/tzor_studio/ui/dist/index.html", "i");
  t.write("root/bin/deep/studio", "exe");
  // A configured folder holding any page wins.
  EXPECT_EQ(
      find_spa_dist_dir_from((t.path() / "configured").string(), t.path() / "root/bin/deep/studio"),
      t.path() / "configured");
  // One holding none is skipped and the ancestor walk runs.
  EXPECT_EQ(
      find_spa_dist_dir_from((t.path() / "empty").string(), t.path() / "root/bin/deep/studio"),
      t.path() / "root/apps/tzor_studio/ui/dist");
}

TEST(ApiSpaFolder, NeverServesTheExecutableFolderOrTheWorkingDirectory) {
  // Regression: the search used to settle on the executable's own folder or on ".", which
  // exposed whatever lies there (logs, the store) to the network.
  TempDir t;
  t.write("bin/studio", "exe");
  t.write("bin/coordinator.html", "c");
  t.write("bin/index.html", "i");
  t.write("bin/tzor_studio_ops.sqlite", "db");
  auto old = fs::current_path();
  // The working directory is moved into the folder with the pages so that a search falling back on
  // "." would find them and fail the test.
  fs::current_path(t.path() / "bin");
  auto found = find_spa_dist_dir_from("", t.path() / "bin/studio");
  // The working directory belongs to the whole process, so it is put back before later tests run
  // and before the temporary folder is removed.
  fs::current_path(old);
  EXPECT_EQ(found, std::nullopt);
  // The executable folder's own dist subfolder is still found.
  t.write("bin/dist/coordinator.html", "c");
  t.write("bin/dist/index.html", "i");
  EXPECT_EQ(find_spa_dist_dir_from("", t.path() / "bin/studio"), t.path() / "bin/dist");
}

// remember takes the key, the value, the expiry time and the current time; lookup takes the key
// and the current time. The test passes its own clock values, so nothing here waits.
TEST(ApiIdempotencyCache, ExpiryAndEviction) {
  IdempotencyCache c;
  c.remember("k", Value(1), 1000, 0);
  EXPECT_EQ(c.lookup("k", 999), Value(1));
  EXPECT_EQ(c.lookup("k", 1000), std::nullopt);  // expiry equal to now is over
  c.remember("other", Value(2), 5000, 1000);     // the expired entry is dropped on store
  EXPECT_EQ(c.size(), 1u);

  IdempotencyCache full;
  // Fills the cache to its limit of 256 with a distinct expiry for each key, so k0 at 10'000 is
  // the one entry due to go first.
  for (int i = 0; i < 256; ++i) full.remember("k" + std::to_string(i), Value(i), 10'000 + i, 0);
  full.remember("k5", Value(55), 20'000, 0);  // a present key evicts nothing
  EXPECT_EQ(full.size(), 256u);
  full.remember("new", Value(-1), 30'000, 0);  // a new key evicts the earliest expiry
  EXPECT_EQ(full.size(), 256u);
  // Looked up at time 1, long before 10'000, so k0 can be missing only through eviction and not
  // through expiry.
  EXPECT_EQ(full.lookup("k0", 1), std::nullopt);
  EXPECT_EQ(full.lookup("k1", 1), Value(1));
  EXPECT_EQ(full.lookup("k5", 1), Value(55));
}

// Comparing addresses proves that both calls return the very same lock object, which callers need
// in order to exclude each other. The number of locks is fixed, so different keys can share one.
TEST(ApiIdempotencyLocks, SameKeySameLockWithinTheTable) {
  EXPECT_EQ(&idempotency_lock_for("control-stage:7:active:abc"),
            &idempotency_lock_for("control-stage:7:active:abc"));
  EXPECT_LT(idempotency_lock_index("anything"), kIdempotencyLockCount);
  // The 64 is written out, so this expectation has to be adjusted if the modulus used for the
  // index changes.
  EXPECT_EQ(idempotency_lock_index("x"), base::siphash13_texts("", {"x"}) % 64);
}

// Remaining time is start plus duration minus now, with zero as the floor. For a start of 1000 and
// a duration of 500, time 1200 leaves 300, and time 9000 would give -7500 but reports 0. A timer
// that is not running writes null for its start.
TEST(ApiTimerJson, RemainingIsClampedAndNeverOverflows) {
  RuntimeTimer stopped;
  EXPECT_EQ(json::to_string(timer_state_json(stopped, 5)),
            R"({"duration_ms":0,"is_running":false,"remaining_ms":0,"started_at_ms":null})");
  RuntimeTimer running{1000, 500, true};
  EXPECT_EQ(json::to_string(timer_state_json(running, 1200)),
            R"({"duration_ms":500,"is_running":true,"remaining_ms":300,"started_at_ms":1000})");
  EXPECT_EQ(json::to_string(timer_state_json(running, 9000)),
            R"({"duration_ms":500,"is_running":true,"remaining_ms":0,"started_at_ms":1000})");
  // Regression: start + duration used to overflow signed 64-bit arithmetic for huge durations.
  RuntimeTimer huge{1000, std::numeric_limits<std::uint64_t>::max(), true};
  // With now equal to the start, nothing has elapsed and the full unsigned 64-bit duration must
  // come back. This also shows that the JSON number keeps values above the signed range.
  EXPECT_EQ(
      json::to_string(timer_state_json(huge, 1000)),
      R"({"duration_ms":18446744073709551615,"is_running":true,"remaining_ms":18446744073709551615,"started_at_ms":1000})");
}

// Runs each send against a real UDP socket on the loopback interface, so the tests see the bytes
// that arrive and not merely the returned result.
class GatewaySender : public ::testing::Test {
 protected:
  // Sends and returns the result plus what a loopback listener of that family received.
  std::pair<std::expected<void, std::string>, std::optional<std::string>> send(
      std::string line, std::optional<std::string> gw, bool v6 = false) {
    namespace asio = boost::asio;
    asio::io_context io;
    // Port 0 lets the system choose a free port, which avoids clashes between test runs. The
    // socket is bound before anything is sent, so the datagram waits in its receive buffer until
    // it is read below.
    asio::ip::udp::socket rx(
        io, asio::ip::udp::endpoint(
                v6 ? asio::ip::make_address("::1") : asio::ip::make_address("127.0.0.1"), 0));
    GatewaySendSettings s;
    s.port = rx.local_endpoint().port();
    // Points the broadcast address at the listener, so a send without a gateway address arrives
    // there instead of going out to the network.
    s.broadcast_address = "127.0.0.1";
    auto fut = asio::co_spawn(io, send_gateway_command_line(line, gw, s, *socket_datagram_sender()),
                              asio::use_future);
    // Drives the coroutine to its end on this thread. It must come before fut.get(), which would
    // otherwise wait forever for work that nobody runs.
    io.run();
    auto res = fut.get();
    std::optional<std::string> got;
    // receive_from blocks, so a refused line, which sends nothing, would hang the test without
    // this check.
    if (rx.available() > 0) {
      std::string buf(2048, '\0');
      asio::ip::udp::endpoint from;
      auto n = rx.receive_from(asio::buffer(buf), from);
      got = buf.substr(0, n);
    }
    return {res, got};
  }
};

// The spaces in front and the line ending are trimmed before sending, and the logged size is that
// of the trimmed line: "GWCORE1 SEND SINGLE 3 TIME 5" has 28 characters. The listener's port
// varies, so the log text is matched only up to the colon.
TEST_F(GatewaySender, SendsTheTrimmedLineWithoutTerminator) {
  base::log::CaptureSink cap(base::log::Level::Debug);
  auto [res, got] = send("  GWCORE1 SEND SINGLE 3 TIME 5\r\n", std::string("127.0.0.1"));
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(got, "GWCORE1 SEND SINGLE 3 TIME 5");
  EXPECT_TRUE(cap.contains_text("gateway command dispatched via UDP to 127.0.0.1:"));
  EXPECT_TRUE(cap.contains_text("(28 bytes)"));
}

TEST_F(GatewaySender, BroadcastDestinationIsASetting) {
  auto [res, got] = send("GWCORE1 PING", std::nullopt);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(got, "GWCORE1 PING");
}

TEST_F(GatewaySender, ReachesIpv6Gateways) {
  // Regression: the socket was bound to 0.0.0.0, so an IPv6 gateway could never be reached.
  auto [res, got] = send("GWCORE1 PING", std::string("::1"), true);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(got, "GWCORE1 PING");
}

// After trimming, a line must begin with "GWCORE1" in capitals followed by a space. "GWCORE1   "
// loses its spaces in the trim and fails for that reason, and a tab does not replace the space.
// The error repeats the trimmed line.
TEST_F(GatewaySender, RefusesOtherLines) {
  for (const char* line : {"GWCORE1   ", "gwcore1 PING", "GWCORE1\tPING", "PING"}) {
    auto [res, got] = send(line, std::string("127.0.0.1"));
    ASSERT_FALSE(res.has_value()) << line;
    EXPECT_EQ(res.error(), "refusing to send non-GWCORE1 line to gateway UDP port: " +
                               std::string(base::trim(line)));
    // The refusal happens before any datagram leaves, so the listener must have received nothing.
    EXPECT_EQ(got, std::nullopt);
  }
}

}  // namespace
}  // namespace tzor::ops_runtime::api
