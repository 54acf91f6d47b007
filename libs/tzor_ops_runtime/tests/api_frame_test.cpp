// The connection frame against hostile and unlucky clients: malformed requests get one status
// line in the API's error form and a close, every connection has deadlines, foreign Host names
// are refused, one address cannot take every connection and running out of descriptors passes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>

#include "api_server/host_check.hpp"
#include "api_test_support.hpp"
#include "participants/operations.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/runtime_tasks.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using namespace std::chrono_literals;

// The caller ends each extra field with its own CRLF, because the last CRLF added here is the
// blank line that closes the head. With no fields the result is the request line, Host and that
// blank line.
std::string head(std::string_view first, std::string_view fields = "") {
  return std::string(first) + "\r\nHost: 127.0.0.1\r\n" + std::string(fields) + "\r\n";
}

// The body is one chunk of two bytes, `{}`, and the zero chunk, so whatever goes wrong comes from
// the trailer. `value_bytes` counts the value alone, without the name `X-Trailer: `.
std::string chunked_with_trailer(std::size_t value_bytes) {
  return head("POST /v1/timer/start HTTP/1.1", "Transfer-Encoding: chunked\r\n") +
         "2\r\n{}\r\n0\r\nX-Trailer: " + std::string(value_bytes, 'v') + "\r\n\r\n";
}

// The whole of what the server sent must be one answer with this status and body, then a close.
void expect_one_answer_then_close(const RawOutcome& out, unsigned status, std::string_view body,
                                  const std::string& label) {
  // The label goes into each message because the callers loop over tables of cases; without it a
  // failure would not tell which row it came from.
  EXPECT_TRUE(out.closed) << label;
  http::response_parser<http::string_body> p;
  // Eager parsing lets one `put` go on from the header into the body; without it the parser would
  // stop after the header and `used` would fall short.
  p.eager(true);
  beast::error_code ec;
  auto used = p.put(asio::buffer(out.received), ec);
  // An answer without a length ends when the connection does, so the parser has to be told of the
  // end before the body counts as complete.
  if (!ec && !p.is_done()) p.put_eof(ec);
  // ASSERT leaves this helper alone, not the calling test, so a loop over cases goes on with the
  // next one.
  ASSERT_FALSE(ec) << label << ": " << ec.message() << "\n" << out.received.substr(0, 300);
  EXPECT_EQ(p.get().result_int(), status) << label;
  EXPECT_EQ(p.get().body(), body) << label;
  // The parser stops at the end of the first message. Had the server answered leftover bytes as a
  // second request, those bytes would stay unused and the two sizes would differ.
  EXPECT_EQ(used, out.received.size()) << label << ": more than one answer";
}

// Every test gets a fresh server with the default limits, so connections and stored events of one
// test do not reach another.
class ApiFrame : public ::testing::Test {
 protected:
  // A port of 0 means that the server did not start; the fatal failure here keeps the test body
  // from running against nothing.
  void SetUp() override { ASSERT_NE(server.start(), 0); }
  // Asks over the normal request path after a bad client, to show that the listener outlived it.
  void expect_health() {
    auto r = server.request("GET", "/health");
    EXPECT_EQ(r.status, 200u);
  }
  ServerFixture server;
};

// Each case runs on a connection of its own and is followed by a health request, so a case that
// brings the server down is caught at that case and not at the end.
TEST_F(ApiFrame, MalformedRequestsGetOneStatusLineThenClose) {
  // The expected bodies are compared byte for byte, so the order of the JSON keys and the wording
  // are part of what is checked.
  const std::string bad_line =
      R"({"error":"bad_request","message":"malformed request line","ok":false})";
  const std::string bad_field =
      R"({"error":"bad_request","message":"malformed header field","ok":false})";
  const std::string too_large_head =
      R"({"error":"request_header_fields_too_large","message":"request header fields too large","ok":false})";
  const std::string too_large_trailer =
      R"({"error":"request_header_fields_too_large","message":"request trailer fields too large","ok":false})";
  // The limit applies to the target alone: the case "target over 8 KiB" sends `/` and 8192
  // letters, 8193 bytes, one more than allowed. A target of 70,000 bytes must still get this 414
  // and not the 431 for large heads.
  const std::string uri_too_long =
      R"({"error":"uri_too_long","message":"request target longer than 8192 bytes","ok":false})";
  const std::string version =
      R"({"error":"http_version_not_supported","message":"HTTP version not supported","ok":false})";
  std::string many_fields;
  // `head` adds Host to these 101 fields, so the request carries 102. They are short, which makes
  // their number and not their size the reason for the 431.
  for (int i = 0; i < 101; ++i) many_fields += "X-F" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    unsigned status;
    std::string body;
  } cases[] = {
      {"no request line", "GARBAGE\r\n\r\n", 400, bad_line},
      {"bad method byte", head("G(T /health HTTP/1.1"), 400, bad_line},
      {"bad version text", head("GET /health HTTP/1.x"), 400, bad_line},
      {"bad chunk size",
       head("POST /v1/timer/start HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "zz\r\n{}\r\n",
       400, R"({"error":"bad_request","message":"malformed chunk","ok":false})"},
      {"bad content length", head("POST /v1/timer/start HTTP/1.1", "Content-Length: 1x\r\n"), 400,
       R"({"error":"bad_request","message":"invalid Content-Length","ok":false})"},
      {"conflicting content length",
       head("POST /v1/timer/start HTTP/1.1", "Content-Length: 2\r\nContent-Length: 3\r\n") + "{}",
       400, R"({"error":"bad_request","message":"conflicting Content-Length","ok":false})"},
      {"content length with chunking",
       head("POST /v1/timer/start HTTP/1.1",
            "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n") +
           "2\r\n{}\r\n0\r\n\r\n",
       400, R"({"error":"bad_request","message":"invalid Transfer-Encoding","ok":false})"},
      {"control byte in a value", head("GET /health HTTP/1.1", "X-A: a\x01z\r\n"), 400, bad_field},
      {"field without colon", head("GET /health HTTP/1.1", "NoColon\r\n"), 400, bad_field},
      {"target over 8 KiB", head("GET /" + std::string(8192, 'a') + " HTTP/1.1"), 414,
       uri_too_long},
      {"target past the head limit", head("GET /" + std::string(70'000, 'a') + " HTTP/1.1"), 414,
       uri_too_long},
      {"field past the head limit",
       head("GET /health HTTP/1.1", "X-Big: " + std::string(70'000, 'b') + "\r\n"), 431,
       too_large_head},
      {"101 fields", head("GET /health HTTP/1.1", many_fields), 431, too_large_head},
      {"version 2.0", head("GET /health HTTP/2.0"), 505, version},
      {"version 1.2", head("GET /health HTTP/1.2"), 505, version},
      {"version 0.9", head("GET /health HTTP/0.9"), 505, version},
      // A trailer field past 65,533 bytes once made the parser throw out of the event loop and
      // end the studio.
      {"trailer of 65,534 bytes", chunked_with_trailer(65'534), 431, too_large_trailer},
      {"trailer of 70,000 bytes", chunked_with_trailer(70'000), 431, too_large_trailer},
      {"trailer of 1,000,000 bytes", chunked_with_trailer(1'000'000), 431, too_large_trailer},
  };
  for (const auto& c : cases) {
    auto out = raw_exchange(server.port(), c.bytes, 10s);
    expect_one_answer_then_close(out, c.status, c.body, c.name);
    expect_health();
  }
}

// A Transfer-Encoding that did not end in chunked left the body unread, so its bytes were read
// as a second request: a marker hidden in it was stored.
TEST_F(ApiFrame, TransferCodingsOtherThanOneFinalChunkedAreRefusedAndNothingMoreIsRead) {
  const std::string event = R"({"kind":"hidden_event"})";
  // A complete request with a correct length: if the server took the bytes after the refused head
  // for a new request, this one would be valid and would store its event.
  const std::string hidden =
      "POST /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(event.size()) + "\r\n\r\n" + event;
  // 400 is for codings where chunked is missing, repeated or not last, so the end of the body
  // cannot be known. An empty field counts as such too.
  const std::string bad =
      R"({"error":"bad_request","message":"invalid Transfer-Encoding","ok":false})";
  // 501 is for a list that ends in a single chunked but names another coding before it: the
  // framing is clear, the coding is not supported. Two separate fields count as one list.
  const std::string unsupported =
      R"({"error":"not_implemented","message":"Transfer-Encoding other than chunked is not supported","ok":false})";
  struct Case {
    std::string fields;
    unsigned status;
    std::string body;
  } cases[] = {
      {"Transfer-Encoding: gzip\r\n", 400, bad},
      {"Transfer-Encoding: identity\r\n", 400, bad},
      {"Transfer-Encoding: xchunked\r\n", 400, bad},
      {"Transfer-Encoding: chunked, identity\r\n", 400, bad},
      {"Transfer-Encoding: chunked, chunked\r\n", 400, bad},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400, bad},
      {"Transfer-Encoding:\r\n", 400, bad},
      {"Transfer-Encoding: gzip\r\nContent-Length: 10\r\n", 400, bad},
      {"Transfer-Encoding: gzip, chunked\r\n", 501, unsupported},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501, unsupported},
  };
  for (const auto& c : cases) {
    // The hidden request stands where the body would be. A second answer to it would fail the
    // check for a single answer, and the event list below shows whether it was stored.
    auto bytes =
        head("POST /v1/events HTTP/1.1", "Content-Type: application/json\r\n" + c.fields) + hidden;
    auto out = raw_exchange(server.port(), bytes, 10s);
    expect_one_answer_then_close(out, c.status, c.body, c.fields);
  }
  // chunked alone, in any letter case, frames the body as ever.
  auto chunked =
      raw_exchange(server.port(),
                   head("POST /v1/events HTTP/1.1",
                        "Content-Type: application/json\r\nTransfer-Encoding: Chunked\r\n"
                        "Connection: close\r\n") +
                       "1b\r\n" + R"({"kind":"chunked_event!!!"})" + "\r\n0\r\n\r\n",
                   10s);
  // The chunk size `1b` is hexadecimal for 27, the length of the JSON that follows; a changed
  // event text needs a new size.
  EXPECT_EQ(chunked.status_line(), "HTTP/1.1 200 OK") << chunked.received;
  auto events = server.request("GET", "/v1/session/events");
  EXPECT_EQ(events.body.find("hidden_event"), std::string::npos) << events.body;
  // Finding the served event proves that the list does show stored events, so the absence of the
  // hidden one above means something.
  EXPECT_NE(events.body.find("chunked_event"), std::string::npos) << events.body;
}

TEST_F(ApiFrame, BodiesOverTheLimitKeepTheirRouteAnswer) {
  // This answer is plain text and not the JSON error form of the other refusals; the test holds it
  // to that exact text.
  const std::string text = "Failed to buffer the request body: length limit exceeded";
  // Neither request sends any body data: the announced size is enough for the refusal. The chunk
  // size `200001` is hexadecimal for 2,097,153, one byte more than 2 MiB.
  for (const auto& bytes :
       {head("POST /v1/timer/start HTTP/1.1", "Content-Length: 3000000\r\n"),
        head("POST /v1/timer/start HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "200001\r\n"}) {
    auto out = raw_exchange(server.port(), bytes, 10s);
    // The first 48 bytes are the same in both requests, so a label of 60 reaches into the field
    // that tells them apart.
    expect_one_answer_then_close(out, 413, text, bytes.substr(0, 60));
  }
  expect_health();
}

TEST_F(ApiFrame, ASmallTrailerAndARequestSentByteByByteAreServed) {
  auto trailer = raw_exchange(
      server.port(),
      head("POST /v1/timer/start HTTP/1.1", "Transfer-Encoding: chunked\r\nConnection: close\r\n") +
          "14\r\n{\"duration_ms\":1234}\r\n0\r\nX-Sum: 1\r\n\r\n");
  // The chunk size `14` is hexadecimal for 20, the length of `{"duration_ms":1234}`. `Connection:
  // close` makes the server end the exchange, which would otherwise wait on a kept-alive
  // connection.
  EXPECT_EQ(trailer.status_line(), "HTTP/1.1 200 OK");
  EXPECT_NE(trailer.received.find(R"("duration_ms":1234)"), std::string::npos);

  // The value differs from the 1234 sent before, so the answer checked below cannot be explained
  // by what the first request left behind.
  std::string body = R"({"duration_ms":4321})";
  auto split = raw_exchange(server.port(),
                            head("POST /v1/timer/start HTTP/1.1",
                                 "Content-Type: application/json\r\nConnection: close\r\n"
                                 "Content-Length: " +
                                     std::to_string(body.size()) + "\r\n") +
                                body,
                            10s, 1);
  // A piece size of 1 splits the request line, the field names, the CRLF pairs and the body at
  // every byte, so the server has to keep its parsing state between reads.
  EXPECT_EQ(split.status_line(), "HTTP/1.1 200 OK");
  EXPECT_NE(split.received.find(R"("duration_ms":4321)"), std::string::npos);
  EXPECT_TRUE(split.closed);
}

TEST_F(ApiFrame, DeeplyNestedBodiesAreRefusedByTheirRoute) {
  // The brackets are never closed. A parser that calls itself for each level could run out of
  // stack at the larger depths, and that would end the whole process. 2,000,000 bytes stay below
  // the 2,097,153 refused for their size in the test above.
  for (std::size_t depth : {1'000u, 100'000u, 2'000'000u}) {
    auto r = server.request("POST", "/v1/events", std::string(depth, '['),
                            {{"content-type", "application/json"}});
    // Which 4xx the route picks is left open; what counts is that the client is blamed and that
    // the server neither fails with a 5xx nor goes down.
    EXPECT_GE(r.status, 400u) << depth;
    EXPECT_LT(r.status, 500u) << depth;
  }
  expect_health();
}

TEST_F(ApiFrame, ForeignHostNamesAre421AndKnownOnesServed) {
  const std::string misdirected =
      R"({"error":"misdirected_request","message":"the Host header names no address of this studio","ok":false})";
  // One byte less than the array is offered, so the zero at its end stays even when a long name is
  // cut off.
  char machine[256] = {};
  ::gethostname(machine, sizeof machine - 1);
  struct Case {
    std::string host;  // empty: no Host field at all
    bool served;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8787", true},
      {"10.1.2.3:18080", true},
      {"[::1]", true},
      {"[::1]:18080", true},
      {"localhost", true},
      {"LOCALHOST:8787", true},
      {"localhost.", true},
      {machine, true},
      {std::string(machine) + ".local:18080", true},
      {"studio-api.lab", true},  // the configured name, below
      {"", true},
      {"attacker.example", false},
      {"attacker.example:8787", false},
      {"127.0.0.1.attacker.example", false},
      {"localhost.attacker.example", false},
      {"[::1", false},
      {"::1", false},
      {"127.0.0.1:80a", false},
  };
  RuntimeConfig config;
  // Written in mixed case while the table asks for it in lower case, so the comparison has to
  // ignore case.
  config.api_hostname = "Studio-API.lab";
  // The configured name has to be in place before the server starts, so this test runs its own
  // server beside the one of the fixture.
  ServerFixture named(false, config);
  ASSERT_NE(named.start(), 0);
  // Counted from the table, 12 of the 19 rows, to be compared with the number of request records
  // at the end.
  std::size_t served = 0;
  for (const auto& c : cases) {
    served += c.served;
    // The empty host leaves the field out altogether, which is not the same as sending an empty
    // value.
    std::string fields = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    auto out = raw_exchange(named.port(),
                            "GET /health HTTP/1.1\r\n" + fields + "Connection: close\r\n\r\n");
    if (c.served) {
      EXPECT_EQ(out.status_line(), "HTTP/1.1 200 OK") << c.host;
    } else {
      expect_one_answer_then_close(out, 421, misdirected, c.host);
    }
  }
  // No route ran for the refused ones; a stream upgrade is checked the same way.
  auto upgrade = raw_exchange(named.port(),
                              "GET /v1/stream HTTP/1.1\r\nHost: attacker.example\r\n"
                              "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                              "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  expect_one_answer_then_close(upgrade, 421, misdirected, "upgrade");
  // One record for each served request and none for the refused ones, the upgrade included: they
  // were turned away before anything was recorded.
  EXPECT_EQ(named.records().size(), served);
}

TEST(ApiHostNames, TheAllowedNames) {
  // Shows the rules for the list: letters become small, a final dot is dropped, and the machine
  // name, but not the configured one, also gets a `.local` form.
  auto names = host_names("Bench-7", std::string("studio.lab."));
  EXPECT_EQ(names.names,
            (std::vector<std::string>{"localhost", "bench-7", "bench-7.local", "studio.lab"}));
  // The port takes no part in the match, and the host is compared without regard to case.
  EXPECT_TRUE(host_allowed("BENCH-7.local:1", names));
  EXPECT_FALSE(host_allowed("bench-7.lan", names));
  // An empty machine name must add neither an empty entry nor a bare `.local`.
  EXPECT_EQ(host_names("", std::nullopt).names, std::vector<std::string>{"localhost"});
}

TEST(ApiFrameHandler, AHandlerThatThrowsGets500AndTheServerGoesOn) {
  ServerFixture server;
  // Works on a copy of the operations, so the other handlers stay as they were and whoever else
  // holds the original object is not affected.
  auto ops =
      std::make_shared<participants::ParticipantOperations>(*server.state.participant_operations);
  ops->apply_participant_note = [](documents::ParticipantNoteInput, const AppState&,
                                   participants::ParticipantOperations::RequestId)
      -> boost::asio::awaitable<participants::OperationResult> {
    throw std::runtime_error("note store exploded");
    // Never reached, but the `co_return` is what makes this lambda a coroutine. Without it the
    // exception would leave the call itself instead of coming up when the result is awaited.
    co_return json::Value();
  };
  server.state.participant_operations = ops;
  ASSERT_NE(server.start(), 0);
  // The sink has to exist before the request is sent, or the error line would be missed.
  base::log::CaptureSink cap(base::log::Level::Error);
  auto r = server.request("POST", "/v1/control/notes", R"({"text":"t","device_id":1})",
                          {{"content-type", "application/json"}});
  EXPECT_EQ(r.status, 500u);
  // The text of the exception belongs in the log alone; the client gets a fixed message that gives
  // nothing of it away.
  EXPECT_EQ(r.body, R"({"error":"internal_error","message":"internal error","ok":false})");
  EXPECT_TRUE(cap.contains(base::log::Level::Error, "api handler failed: note store exploded"));
  EXPECT_EQ(server.request("GET", "/health").status, 200u);
}

// Deadlines short enough for a test; the idle one longer than the head one, to tell them apart.
ConnectionLimits short_limits() {
  ConnectionLimits l;
  l.head = 300ms;
  l.body = 300ms;
  l.idle = 1500ms;
  l.write_stall = 300ms;
  return l;
}

class ApiDeadlines : public ::testing::Test {
 protected:
  // Deadlines are handed over at the start, so the short ones apply to every connection of these
  // tests.
  void SetUp() override { ASSERT_NE(server.start("127.0.0.1:0", short_limits()), 0); }
  ServerFixture server;
};

// The dripping head is 249 bytes at 20 ms each, about 5 s in all. A deadline that began anew with
// each byte would let it run past the 3 s allowed below; one for the whole head ends it after 300
// ms.
TEST_F(ApiDeadlines, HeadAndBodyMustArriveInTime) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t piece;
    std::chrono::milliseconds pause;
  } cases[] = {
      {"nothing sent", "", 0, 0ms},
      {"head dripping in", head("GET /health HTTP/1.1", "X-Slow: " + std::string(200, 's')), 1,
       20ms},
      {"body never sent", head("POST /v1/timer/start HTTP/1.1", "Content-Length: 10\r\n"), 0, 0ms},
      {"body dripping in",
       head("POST /v1/timer/start HTTP/1.1", "Content-Length: 200\r\n") + std::string(200, ' '), 1,
       20ms},
  };
  for (const auto& c : cases) {
    auto out = raw_exchange(server.port(), c.bytes, 5s, c.piece, c.pause);
    EXPECT_TRUE(out.closed) << c.name;
    // A connection that runs out of time is closed without any answer, not even an error status.
    EXPECT_EQ(out.received, "") << c.name;
    // 50 ms below the deadline, to leave room for differences in timing; a close earlier than that
    // would have some other cause.
    EXPECT_GE(out.after, 250ms) << c.name;
    EXPECT_LT(out.after, 3s) << c.name;
  }
  EXPECT_EQ(server.request("GET", "/health").status, 200u);
}

TEST_F(ApiDeadlines, AKeptAliveConnectionMayIdleLongerThanAHeadTakes) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  // Shared by all reads on this connection, because a read may take in more bytes than the answer
  // it was for.
  beast::flat_buffer buf;
  auto ask = [&] {
    // Version 11 is HTTP/1.1, where a connection stays open unless one side says otherwise, so
    // `ask` can be called again on the same socket.
    http::request<http::empty_body> req(http::verb::get, "/health", 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(sock, req);
    return read_reply_for(io, sock, buf, 5s).result_int();
  };
  ASSERT_EQ(ask(), 200u);
  std::this_thread::sleep_for(600ms);  // past the head deadline, well within the idle one
  ASSERT_EQ(ask(), 200u);
  // Taken after the answer was read, so the server's idle time may already have begun. That is why
  // the lower bound below is 1400 ms and not the full 1500.
  auto idle_from = std::chrono::steady_clock::now();
  http::response<http::string_body> none;
  // Nothing more is asked, so this read can end only by the server's close or by the 6 s allowed
  // here.
  auto ec = run_read_for(io, sock, 6s, [&](auto h) { http::async_read(sock, buf, none, h); });
  EXPECT_TRUE(ec == http::error::end_of_stream || ec == asio::error::connection_reset)
      << ec.message();
  auto idled = std::chrono::steady_clock::now() - idle_from;
  EXPECT_GE(idled, 1400ms);
  EXPECT_LT(idled, 5s);
}

TEST(ApiWriteDeadline, AnAnswerThatIsNotReadEndsTheConnection) {
  ServerFixture s;
  fs::path dist = s.folder() / "dist";
  fs::create_directories(dist / "assets");
  std::ofstream(dist / "index.html") << "<html></html>";
  // 48 MiB, or 50,331,648 bytes, is meant to be far more than the socket buffers of both sides
  // take in, so the server's write has to stall.
  std::ofstream(dist / "assets/big.js", std::ios::binary) << std::string(48 << 20, 'x');
  {
    // The lock is held for this block alone and released before the server starts.
    auto g = s.runtime->write();
    g->config.spa_dist_path = dist.string();
  }
  ASSERT_NE(s.start("127.0.0.1:0", short_limits()), 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before `connect`, since the window offered to the server is settled from then on; a small
  // one makes the write stall sooner.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s.port());
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string req = head("GET /assets/big.js HTTP/1.1");
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Nothing is read until the server has given up on the stalled write; then the rest of what it
  // had queued arrives and the connection ends short of the whole answer.
  std::this_thread::sleep_for(2500ms);
  std::size_t got = 0;
  bool ended = false;
  char chunk[65536];
  set_read_timeout(fd, 5);
  for (int i = 0; i < 100'000 && !ended; ++i) {
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
      ended = true;
    else
      got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  EXPECT_TRUE(ended);
  // Fewer bytes than the file has, headers included, show that the answer was cut off and not just
  // delivered late.
  EXPECT_LT(got, std::size_t{48} << 20);
  EXPECT_EQ(s.request("GET", "/health").status, 200u);
}

TEST_F(ApiDeadlines, AnUpgradedStreamHasNoIdleDeadline) {
  WsClient ws(server.port(), "/v1/stream");
  // Taken off the stream first, so that the next read returns the event sent below and not the
  // snapshot.
  ASSERT_TRUE(ws.read().has_value());   // the first snapshot
  std::this_thread::sleep_for(2000ms);  // past every deadline of a plain connection
  // Goes in through the server's own event channel; the client must get the same text, unchanged.
  server.state.event_tx->send(R"({"kind":"late"})");
  auto late = ws.read();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, R"({"kind":"late"})");
  ws.close();
}

TEST(ApiPeerCap, OneAddressGetsOnlyItsShareOfConnections) {
  ServerFixture server;
  ConnectionLimits l;
  l.per_peer = 3;
  ASSERT_NE(server.start("127.0.0.1:0", l), 0);
  asio::io_context io;
  // Sockets are held by pointer so that dropping one from the list closes it and gives its place
  // back.
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<tcp::socket>(io));
    held.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  }
  // The listener counts a connection once it has accepted it.
  ASSERT_TRUE(eventually([&] {
    // Sends nothing: the refusal comes without waiting for a request. Until the three held
    // connections are counted, a probe may still be let in, hence the retries.
    auto out = raw_exchange(server.port(), "", 2s);
    return out.closed && out.status_line() == "HTTP/1.1 503 Service Unavailable";
  }));
  auto refused = raw_exchange(server.port(), head("GET /health HTTP/1.1"), 5s);
  expect_one_answer_then_close(
      refused, 503,
      R"({"error":"service_unavailable","message":"too many open connections from this address","ok":false})",
      "fourth");
  auto other = raw_exchange(server.port(), head("GET /health HTTP/1.1", "Connection: close\r\n"),
                            5s, 0, 0ms, "127.0.0.2");
  EXPECT_EQ(other.status_line(), "HTTP/1.1 200 OK");
  held.pop_back();
  // The server learns of the closed socket a little later, so the freed place is asked for
  // repeatedly.
  EXPECT_TRUE(eventually([&] {
    return raw_exchange(server.port(), head("GET /health HTTP/1.1", "Connection: close\r\n"), 2s)
               .status_line() == "HTTP/1.1 200 OK";
  }));
}

// Idle connections from many addresses, each under its own cap, once took every descriptor the
// process had: then nothing, the window's requests included, was answered.
TEST(ApiTotalCap, TheProcessCapKeepsItsLastConnectionsForThisMachinesOwnAddress) {
  ServerFixture server;
  ConnectionLimits l;
  l.total = 40;  // 20 for anyone, the other 20 only for 127.0.0.1
  ASSERT_NE(server.start("127.0.0.1:0", l), 0);
  std::vector<std::unique_ptr<IdleConnection>> idle;
  // The whole body is compared, because the refusal for one address begins with the same words and
  // goes on with "from this address".
  const std::string over =
      R"({"error":"service_unavailable","message":"too many open connections","ok":false})";
  auto refused_from = [&](const char* source) {
    auto out = raw_exchange(server.port(), head("GET /health HTTP/1.1"), 2s, 0, 0ms, source);
    return out.closed && out.status_line() == "HTTP/1.1 503 Service Unavailable" &&
           out.received.find(over) != std::string::npos;
  };
  // Twenty connections over four addresses make five for each, which keeps this test about the
  // total and not about the share of one address.
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < 20; ++i)
    idle.push_back(std::make_unique<IdleConnection>(server.port(), sources[i % 4]));
  // The listener counts a connection once it has accepted it.
  EXPECT_TRUE(eventually([&] { return refused_from("127.0.0.6"); }));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(raw_exchange(server.port(), head("GET /health HTTP/1.1", "Connection: close\r\n"), 5s)
                  .status_line(),
              "HTTP/1.1 200 OK");
  idle.clear();
  EXPECT_TRUE(eventually([&] {
    return raw_exchange(server.port(), head("GET /health HTTP/1.1", "Connection: close\r\n"), 2s, 0,
                        0ms, "127.0.0.6")
               .status_line() == "HTTP/1.1 200 OK";
  }));
}

// The listening socket and the accepted ones were open in every program the studio started.
TEST(ApiDescriptors, TheListeningAndAcceptedSocketsAreCloseOnExec) {
  ServerFixture server;
  const auto port = server.start();
  ASSERT_NE(port, 0);
  // The client lives in the same process, so its descriptor is listed too; its own port is a
  // different one, and the filter below leaves it out.
  IdleConnection client(port, "127.0.0.1");
  // The server's sockets are those whose own port is the listener's.
  auto server_sockets = [&] {
    std::vector<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(e.path().filename().string());
      sockaddr_in a{};
      socklen_t len = sizeof a;
      // Descriptors that are not sockets, the one of the directory listing among them, make
      // `getsockname` fail and are passed over.
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
          a.sin_family == AF_INET && ntohs(a.sin_port) == port)
        fds.push_back(fd);
    }
    return fds;
  };
  // Two are needed, the listener and the accepted connection; without the wait the second might
  // not be there yet and would go unchecked.
  ASSERT_TRUE(eventually([&] { return server_sockets().size() >= 2; }));
  for (int fd : server_sockets()) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
}

// Runs `child` in a forked process (forked before this test starts any thread) and returns its
// exit code.
template <class F>
int in_child(F child) {
  pid_t pid = ::fork();
  // `_exit` ends the child without exit handlers or static destructors, so it does not run the
  // test program's own shutdown a second time.
  if (pid == 0) ::_exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is given as 128 plus its number, so SIGABRT, 6, becomes 134 and cannot be
  // taken for one of the small codes of the callers.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ApiDescriptors, TheSoftLimitIsRaisedToTheHardOne) {
  EXPECT_EQ(in_child([] {
              // Done in a child because a lowered hard limit cannot be raised again without
              // privileges and would stay for the tests that follow. The codes 2 to 4 tell which
              // step failed.
              rlimit low{64, 128};
              if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 2;
              if (raise_open_file_limit() != 128) return 3;
              rlimit now{};
              ::getrlimit(RLIMIT_NOFILE, &now);
              return now.rlim_cur == 128 ? 0 : 4;
            }),
            0);
}

TEST(ApiDescriptors, RunningOutOfDescriptorsIsLoggedAndPasses) {
  // One pipe brings the port from the child, the other tells the child when it may finish.
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    // The work sits in a lambda so that the server and the sink are destroyed before `_exit`,
    // which would skip them.
    int code = [&] {
      base::log::CaptureSink cap(base::log::Level::Warn);
      ServerFixture server;
      std::uint16_t port = server.start();
      if (port == 0) return 2;
      // Room for a handful of connections beside what the process has open (descriptors are
      // handed out lowest first; any above the limit stay valid).
      rlim_t in_use = 0;
      // The descriptor of the listing itself is counted as well, though it is gone after the loop.
      for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++in_use;
      rlimit low{in_use + 8, in_use + 8};
      if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 3;
      // Sent after the limit is in force, so the clients of the parent meet a server that is
      // already short of descriptors.
      if (::write(from_child[1], &port, sizeof port) != sizeof port) return 4;
      char go = 0;
      // Holds the child here, with its server running, until the parent has finished its checks.
      if (::read(to_child[0], &go, 1) != 1) return 5;
      // Many accepts may fail while the limit lasts, but the warning must appear exactly once, not
      // once for each failure.
      return cap.count(base::log::Level::Warn, "api accept failed: too many open files") == 1 ? 0
                                                                                              : 6;
    }();
    ::_exit(code);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::uint16_t port = 0;
  // Waits for the port. If the child ends early, the pipe closes, the read comes back short and
  // the test stops here.
  ASSERT_EQ(::read(from_child[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  // More clients than the server has descriptors: those it cannot take are closed, not left
  // hanging in the queue.
  std::vector<int> clients;
  for (int i = 0; i < 40; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Succeeds even for clients the server has not accepted, since the kernel completes the
    // connection in the listen queue.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    clients.push_back(fd);
  }
  auto closed_by_server = [&] {
    int n = 0;
    for (int fd : clients) {
      // No client sends anything, so a socket becomes readable when the server closes it or turns
      // it away. The zero timeout makes this a look at the present state, not a wait.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) ++n;
    }
    return n;
  };
  EXPECT_TRUE(eventually([&] { return closed_by_server() >= 1; }, 5000ms));
  for (int fd : clients) ::close(fd);
  // Once the clients are gone the listener serves again.
  EXPECT_TRUE(eventually(
      [&] {
        return raw_exchange(port, head("GET /health HTTP/1.1", "Connection: close\r\n"), 1s)
                   .status_line() == "HTTP/1.1 200 OK";
      },
      10'000ms));
  // Any byte will do; its arrival lets the child count its warnings and exit.
  char go = 1;
  ASSERT_EQ(::write(to_child[1], &go, 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  // 0 means that every step in the child went well; 2 to 6 name the step that did not, 6 being the
  // count of warnings.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tzor::ops_runtime::api
