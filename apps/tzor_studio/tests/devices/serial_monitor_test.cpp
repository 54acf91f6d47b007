// The serial monitor on real ptys (the monitor opens the slave, the test drives the master) and
// on the scripted port for what a pty cannot do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "devices/link_support.hpp"
#include "devices/serial_monitor.hpp"
#include "platform/serial_port_fake.hpp"

namespace tzor::studio {
namespace {

using testing::Answered;
using testing::call;
using testing::Pty;
using testing::TempDir;
using testing::wait_for;
namespace fs = std::filesystem;

// Malformed text is recorded as a failure without ending the test, and the caller goes on with a
// default-constructed Value, so the failures that follow may be only consequences of this one.
json::Value parse(const std::string& s) {
  auto v = json::parse(s);
  EXPECT_TRUE(v) << s;
  return v ? *v : json::Value();
}

// Pulls the line texts out of a snapshot in buffer order. The result of find is dereferenced
// unchecked, so the value must hold a "lines" array whose entries have a string "text".
std::vector<std::string> texts(const json::Value& snapshot) {
  std::vector<std::string> out;
  for (const auto& l : snapshot.find("lines")->as_array())
    out.push_back(l.find("text")->as_string());
  return out;
}

// A sysfs entry whose uevent names `dev_path` (under /dev) as its device node, as the kernel
// names a pty's or an adapter's.
void name_in_sysfs(const fs::path& root, const std::string& dev_path) {
  // An ASSERT in a void helper returns from the helper alone. The calling test goes on, with the
  // name not listed.
  ASSERT_TRUE(dev_path.starts_with("/dev/")) << dev_path;
  std::string entry = dev_path.substr(5);
  // A sysfs entry is a single directory name, so the slash of a pty has to go: /dev/pts/7 becomes
  // the entry pts_7, while its uevent still says DEVNAME=pts/7. The listing must therefore take
  // the port name from the uevent, not from the entry.
  std::replace(entry.begin(), entry.end(), '/', '_');
  const fs::path dir = root / "class" / "tty" / entry;
  fs::create_directories(dir / "device");
  // The temporary stream is closed at the end of this statement, so the uevent is complete on disk
  // before a listing can read it.
  std::ofstream(dir / "uevent") << "DEVNAME=" << dev_path.substr(5) << "\n";
}

// A dispatcher with the eight commands over one sidecar state; the pooled bodies run on a
// thread of their own so a blocked body never blocks the caller. The Linux layer lists the
// ports of a sysfs tree of its own (list_port); the fake lists the three names the tests open.
struct Monitor {
  // Must stay the first member: app_dir and sysfs below are initialised from its path, and as the
  // first member it is destroyed last, after everything that may still use the folder.
  TempDir dir;
  std::shared_ptr<SidecarState> sidecar = std::make_shared<SidecarState>();
  std::shared_ptr<serial::FakePortScript> script = std::make_shared<serial::FakePortScript>();
  std::shared_ptr<serial::FakePortLayer> fake = std::make_shared<serial::FakePortLayer>(script);
  // The dispatcher's own runner calls the job inline, on the calling thread. The pool that uses
  // separate threads is the one handed over in the constructor.
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }, sidecar};
  fs::path app_dir = dir.path / "app";
  fs::path sysfs = dir.path / "sys";

  // With use_fake the commands talk to the scripted port, otherwise to the Linux layer over this
  // monitor's private sysfs tree. That tree starts with an empty class/tty, so no pty can be
  // opened before list_port has named it.
  explicit Monitor(bool use_fake = false) {
    fs::create_directories(sysfs / "class" / "tty");
    std::vector<serial::PortInfo> names(3);
    names[0].name = "/dev/ttyFAKE0";
    names[1].name = "/dev/ttyUSB0";
    names[2].name = "/dev/ttyUSB9";
    fake->ports = names;
    SerialMonitorDeps deps;
    deps.ports =
        use_fake ? std::shared_ptr<serial::PortLayer>(fake) : serial::linux_port_layer(sysfs);
    // Captures this, so a Monitor must stay where it was built for as long as its commands can
    // run. The folder itself is not created here: the store root below it is made by the commands,
    // and one test puts a plain file in its place to make that fail.
    deps.app_data_dir = [this]() -> std::expected<fs::path, std::string> { return app_dir; };
    // The pause between two attempts at a failing send. The retry test computes its minimum
    // duration from the same 150 ms, so the two must change together.
    deps.retry_pause = std::chrono::milliseconds(150);
    deps.pool = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    register_serial_monitor_commands(dispatcher, std::move(deps));
  }
  // The body runs before any member is destroyed, so the close still finds the dispatcher, the
  // state and the temp folder. Tests that have already closed the port are fine, since a second
  // close gives the same answer.
  ~Monitor() { (void)call(dispatcher, "serial_monitor_close"); }

  void list_port(const std::string& dev_path) { name_in_sysfs(sysfs, dev_path); }
  Answered run(const std::string& name, const std::string& args = "{}") {
    return call(dispatcher, name, args);
  }
  // A max of 0 asks for the whole buffer. That differs from leaving maxLines out, which limits the
  // answer to the newest 14 lines.
  json::Value snapshot(std::uint64_t max = 0) {
    auto a = run("serial_monitor_get_snapshot", R"({"maxLines":)" + std::to_string(max) + "}");
    EXPECT_TRUE(a.ok) << a.payload;
    return parse(a.payload);
  }
  std::vector<std::string> lines() { return texts(snapshot()); }
  std::string log() { return testing::read_file(app_dir / "engine_store" / "serial.log"); }
  // The port name is encoded as a JSON string, but extra is pasted in as it is before the closing
  // brace, so it must begin with a comma, as in ,"baudRate":300.
  Answered open(const std::string& port, const std::string& extra = "") {
    return run("serial_monitor_open",
               "{\"portName\":" + json::to_string(json::Value(port)) + extra + "}");
  }
};

TEST(SerialMonitorPty, ReceivedBytesBecomeCleanNumberedLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Expected lines leave out the END marker that the loop adds. In the cut case 1500 bytes give
  // one line of 1024 and one of the remaining 476. The NUL case passes the length 4 explicitly,
  // because a string built from the bare literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"carriage returns dropped, empty line dropped", "abc\r\n\r\n", {"abc"}},
      {"a long line is cut at 1024 bytes",
       std::string(1500, 'x') + "\n",
       {std::string(1024, 'x'), std::string(476, 'x')}},
      {"NUL removed inside a line", std::string("a\0b\n", 4), {"ab"}},
      {"invalid UTF-8 replaced", "\xffok\n", {"\xEF\xBF\xBDok"}},
      {"blanks and tabs only dropped", " \t \n", {}},
      {"trimmed both ends", "  hello world \t\n", {"hello world"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the monitor and so destroyed after it: the monitor closes its port while the
    // master side still exists, and the reader sees a normal close instead of a hang-up.
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Monitor m;
    m.list_port(pty.path);
    auto opened = m.open(pty.path);
    ASSERT_TRUE(opened.ok) << opened.payload;
    // END is a sentinel. Lines are kept in order, so once END is the newest one, the bytes before
    // it have been dealt with. That lets the cases that expect no line at all be checked without a
    // fixed sleep.
    pty.write(c.bytes + "END\n");
    ASSERT_TRUE(wait_for([&] {
      auto l = m.lines();
      return !l.empty() && l.back() == "END";
    }));
    auto got = m.lines();
    got.pop_back();
    EXPECT_EQ(got, c.lines);
    auto snap = m.snapshot();
    const auto& ls = snap.find("lines")->as_array();
    // Dropped lines use up no number. For "abc\r\n\r\n" the buffer holds abc as 1 and END as 2,
    // although three line ends arrived.
    for (std::size_t i = 0; i < ls.size(); ++i)
      EXPECT_EQ(ls[i].find("seq")->as_unsigned(), i + 1) << "numbered from 1 after the open";
  }
}

TEST(SerialMonitorPty, AFullBufferKeepsTheNewest4096ReadLines) {
  Pty pty;
  Monitor m;
  m.list_port(pty.path);
  ASSERT_TRUE(m.open(pty.path).ok);
  std::string bytes;
  // Each text carries its own number, so L1 gets seq 1 and a gap or a swap in the buffer shows up
  // as a text that does not match its position.
  for (int i = 1; i <= 5000; ++i) bytes += "L" + std::to_string(i) + "\n";
  pty.write(bytes);
  ASSERT_TRUE(wait_for([&] {
    // Asks for the newest line alone, which keeps the polling cheap while the reader works through
    // the 5000 lines.
    auto s = m.snapshot(1);
    return !s.find("lines")->as_array().empty() &&
           s.find("lines")->as_array()[0].find("text")->as_string() == "L5000";
  }));
  auto since =
      parse(m.run("serial_monitor_get_lines_since", R"({"afterSeq":0,"maxLines":0})").payload);
  EXPECT_EQ(since.find("lineCount")->as_unsigned(), 4096u);
  // 5000 lines into 4096 places push out the first 904, so the oldest one left is 5000 - 4096 + 1
  // = 905.
  EXPECT_EQ(since.find("oldestSeq")->as_unsigned(), 905u);
  EXPECT_EQ(since.find("newestSeq")->as_unsigned(), 5000u);
  const auto& lines = since.find("lines")->as_array();
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i].find("text")->as_string(), "L" + std::to_string(905 + i)) << i;
}

TEST(SerialMonitorPty, OpenAnswersTheSnapshotAndLogsStartAndStopMarkers) {
  Pty pty;
  Monitor m;
  m.list_port(pty.path);
  // The blanks around the name must be gone before it is checked against the listing and before it
  // is reported: the answer below carries the bare path.
  auto opened = m.open("  " + pty.path + " ");
  ASSERT_TRUE(opened.ok) << opened.payload;
  const std::string log_path = (m.app_dir / "engine_store" / "serial.log").string();
  // Compares the raw text, not parsed fields, so the order of the keys and the explicit null for
  // lastError are fixed as well.
  EXPECT_EQ(opened.payload, "{\"selectedPort\":\"" + pty.path +
                                "\",\"baudRate\":115200,\"connected\":true,\"status\":\"Connected "
                                "to " +
                                pty.path + "\",\"lastError\":null,\"logPath\":\"" + log_path +
                                "\",\"lineCount\":0,\"lines\":[]}");
  pty.write("first\n");
  // Waits for the line before closing. Otherwise the close could stop the reader before it has
  // taken the bytes, and the log would lack its third line.
  ASSERT_TRUE(wait_for([&] { return m.lines().size() == 1; }));
  auto closed = m.run("serial_monitor_close");
  ASSERT_TRUE(closed.ok);
  auto snap = parse(closed.payload);
  EXPECT_EQ(snap.find("status")->as_string(), "Disconnected");
  // A close empties the buffer, so the received line survives only in the log file, checked next.
  EXPECT_TRUE(snap.find("lines")->as_array().empty());
  EXPECT_EQ(snap.find("selectedPort")->as_string(), pty.path) << "the port name stays";

  const auto log = testing::read_lines(log_path);
  ASSERT_EQ(log.size(), 4u);
  // The start marker is preceded by an empty line, which sets sessions apart in the log. With the
  // two markers and the one received line that makes four.
  EXPECT_EQ(log[0], "");
  EXPECT_TRUE(log[1].starts_with("=== serial monitor start ")) << log[1];
  EXPECT_TRUE(log[1].ends_with(" @ " + pty.path + " baud 115200 ===")) << log[1];
  EXPECT_TRUE(log[2].starts_with("[") && log[2].ends_with("] first")) << log[2];
  EXPECT_TRUE(log[3].starts_with("=== serial monitor stop ") &&
              log[3].ends_with(" @ " + pty.path + " ==="))
      << log[3];

  auto again = m.run("serial_monitor_close");
  EXPECT_EQ(again.payload, closed.payload) << "closing twice answers the same";
}

TEST(SerialMonitorPty, SendWritesTheTrimmedLineAndEchoesTheRedactedForm) {
  Pty pty;
  // The payload decodes to "!subject_id=41".
  const std::string secret = "GWCORE1 SEND SINGLE 12 0 217375626a6563745f69643d3431";
  Monitor m;
  m.list_port(pty.path);
  ASSERT_TRUE(m.open(pty.path).ok);
  auto sent = m.run("serial_monitor_send_line", R"({"line":"  STATUS \t"})");
  ASSERT_TRUE(sent.ok) << sent.payload;
  // Blanks around the typed line are removed and a single newline is added, so the device gets
  // exactly these seven bytes.
  EXPECT_EQ(pty.read_available(), "STATUS\n");
  EXPECT_EQ(texts(parse(sent.payload)), std::vector<std::string>{"> STATUS"});

  sent = m.run("serial_monitor_send_line", "{\"line\":\"" + secret + "\"}");
  ASSERT_TRUE(sent.ok) << sent.payload;
  // Redaction applies to what is shown and logged, never to what is sent. The device needs the
  // full hex payload, while the buffer and the log get the placeholder.
  EXPECT_EQ(pty.read_available(), secret + "\n") << "the port gets the line as typed";
  EXPECT_EQ(texts(parse(sent.payload)).back(), "> GWCORE1 SEND SINGLE 12 0 <SUBJECT_ID_REDACTED>");
  const std::string log = m.log();
  EXPECT_NE(log.find("] > STATUS\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] > GWCORE1 SEND SINGLE 12 0 <SUBJECT_ID_REDACTED>\n"), std::string::npos)
      << log;
  // Looks for the first digits of the payload, not the whole of it, so a payload that was only cut
  // short in the log would fail here too.
  EXPECT_EQ(log.find("2173756"), std::string::npos) << "the payload never reaches the log";
}

TEST(SerialMonitorPty, AHangUpEndsTheReaderWithTheErrorState) {
  Pty pty;
  Monitor m;
  m.list_port(pty.path);
  ASSERT_TRUE(m.open(pty.path).ok);
  pty.write("partial");
  // A line without its newline appears in no snapshot, so there is no condition to wait for and a
  // fixed pause has to do.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader holds it pending
  pty.close_master();
  ::close(pty.slave);
  // The number no longer belongs to this pty. Closing it a second time could hit a descriptor
  // opened in the meantime.
  pty.slave = -1;
  // The reader thread finds the hang-up by itself, with no command from the test, so the state
  // change has to be polled for.
  ASSERT_TRUE(
      wait_for([&] { return m.snapshot().find("status")->as_string() == "Serial monitor error"; }));
  auto snap = m.snapshot();
  EXPECT_FALSE(snap.find("connected")->as_bool());
  EXPECT_EQ(snap.find("lastError")->as_string(), "device disconnected");
  EXPECT_EQ(texts(snap), std::vector<std::string>{"partial"}) << "the pending line is kept";
  // After the error the send is refused up front, with the same answer as when no port was ever
  // opened.
  auto send = m.run("serial_monitor_send_line", R"({"line":"STATUS"})");
  EXPECT_EQ(send.payload, "serial monitor is not connected");

  // The thread has ended: taking it out and joining returns at once, with no stop marker.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.run("serial_monitor_close").ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  const auto log = m.log();
  EXPECT_NE(log.find("] serial monitor error on " + pty.path + ": device disconnected\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("=== serial monitor stop"), std::string::npos) << log;
}

// The layer once opened whatever the name led to: a link, a file or a FIFO got the bytes.
TEST(SerialMonitorPty, OnlyATerminalThatIsNoLinkIsOpened) {
  Pty pty;
  TempDir dir;
  const auto file = dir.path / "plain";
  std::ofstream(file) << "x";
  const auto link = dir.path / "link";
  std::filesystem::create_symlink(pty.path, link);
  // Uses the layer directly, with no monitor and no listing in front, so what refuses the file and
  // the link here are the layer's own checks.
  auto layer = serial::linux_port_layer();
  EXPECT_TRUE(layer->open(pty.path, 115200));
  // A regular file does not answer terminal requests, and Linux reports that as ENOTTY, number 25.
  EXPECT_EQ(layer->open(file.string(), 115200).error(),
            "Inappropriate ioctl for device (os error 25)");
  // The link leads to the very pty that was opened above, so the refusal is about the link and not
  // its target. ELOOP, number 40, is what Linux gives when the last part of a path is a symlink
  // and the open must not follow it.
  EXPECT_EQ(layer->open(link.string(), 115200).error(),
            "Too many levels of symbolic links (os error 40)");
}

// The open once took any name the page sent; only a name the listing gives is opened now, and
// the layer's own checks (no link, a terminal only) stay behind it.
TEST(SerialMonitorPty, OnlyANameTheListingGivesIsOpened) {
  Pty listed;
  Pty other;
  TempDir dir;
  const auto file = dir.path / "plain";
  std::ofstream(file) << "x";
  const auto link = dir.path / "link";
  fs::create_symlink(listed.path, link);
  // Resolves to the listed device, for example /dev/pts/../pts/7 for /dev/pts/7, but is another
  // string. The check compares names and does not resolve paths, so this spelling is refused.
  const std::string respelled = "/dev/pts/../pts/" + fs::path(listed.path).filename().string();
  const std::string not_listed = "not a port the serial port listing gives";
  struct Case {
    const char* name;
    std::string port;
  } refused[] = {
      {"a character device", "/dev/null"},
      {"a file", file.string()},
      {"a link to the listed pty", link.string()},
      {"a pty of its own", other.path},
      {"the listed pty spelled another way", respelled},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // A fresh monitor for each case, so the status and the error seen below cannot be left over
    // from the case before.
    Monitor m;
    m.list_port(listed.path);
    auto r = m.open(c.port);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "failed opening " + c.port + ": " + not_listed);
    auto snap = m.snapshot();
    EXPECT_EQ(snap.find("status")->as_string(), "Open failed");
    EXPECT_EQ(snap.find("lastError")->as_string(), not_listed);
    EXPECT_FALSE(snap.find("connected")->as_bool());
  }
  // The counterpart to the refusals: with the same listing the exact name opens and delivers
  // bytes, so the cases above failed because of their names and not because of the setup.
  Monitor m;
  m.list_port(listed.path);
  auto r = m.open(listed.path);
  ASSERT_TRUE(r.ok) << r.payload;
  listed.write("seen\n");
  EXPECT_TRUE(wait_for([&] { return m.lines() == std::vector<std::string>{"seen"}; }));
}

TEST(SerialMonitorPty, AFullPtyMakesTheLayerTimeOut) {
  Pty pty;
  auto layer = serial::linux_port_layer();
  auto port = layer->open(pty.path, 115200);
  ASSERT_TRUE(port) << port.error();
  // Fill what the master side takes while nobody reads it.
  const std::string chunk(4096, 'z');
  const auto bytes = std::as_bytes(std::span(chunk.data(), chunk.size()));
  serial::PortError last;
  // Stops at the first failed write. The limit of 1024 chunks, 4 MiB in all, ends the loop even if
  // no write ever fails; last then keeps its default and the message check below fails.
  for (int i = 0; i < 1024; ++i) {
    auto r = (*port)->write_all(bytes);
    if (!r) {
      last = r.error();
      break;
    }
  }
  EXPECT_EQ(last.kind, serial::PortErrorKind::TimedOut) << last.message;
  EXPECT_EQ(last.message, "Operation timed out");
}

// A send makes up to five attempts. TimedOut, WouldBlock and Interrupted lead to another one after
// a discard and a pause; other kinds end the send at once. The scripted layer counts the calls.
TEST(SerialMonitorFake, SendRetriesOnlyTheRetryableKinds) {
  using K = serial::PortErrorKind;
  const serial::PortError timed{K::TimedOut, "Operation timed out"};
  struct Case {
    const char* name;
    // One entry per call, in order: an error to fail with, or nullopt to succeed. Calls beyond the
    // end of the list succeed, which is why two errors followed by nothing mean that the third
    // write goes through.
    std::deque<std::optional<serial::PortError>> writes;
    // A flush failure repeats the whole attempt, write included. With a timeout and then success,
    // the write is called twice and one discard lies in between.
    std::deque<std::optional<serial::PortError>> flushes;
    bool ok;
    int write_calls;
    int discards;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"always timed out: five attempts, four pauses",
       {timed, timed, timed, timed, timed},
       {},
       false,
       5,
       4,
       "Operation timed out"},
      {"another kind: one attempt",
       {serial::PortError{K::Other, "Broken pipe"}},
       {},
       false,
       1,
       0,
       "Broken pipe"},
      {"would-block then interrupted then through",
       {serial::PortError{K::WouldBlock, "would block"}, serial::PortError{K::Interrupted, "intr"}},
       {},
       true,
       3,
       2,
       ""},
      {"a failing flush is retried too", {}, {timed, std::nullopt}, true, 2, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Monitor m(true);
    ASSERT_TRUE(m.open("/dev/ttyFAKE0").ok);
    {
      // The reader thread of the open port works on the same script, so the outcomes are set under
      // its lock. The block releases the lock before the send runs.
      std::lock_guard lk(m.script->lock);
      m.script->write_outcomes = c.writes;
      m.script->flush_outcomes = c.flushes;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto r = m.run("serial_monitor_send_line", R"({"line":"STATUS"})");
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.ok, c.ok) << r.payload;
    EXPECT_EQ(m.script->write_calls, c.write_calls);
    EXPECT_EQ(m.script->discards, c.discards);
    // There is one pause per discard, so five timed-out attempts take at least 4 * 150 = 600 ms.
    // Only the lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(took, std::chrono::milliseconds(150 * c.discards));
    auto snap = m.snapshot();
    if (c.ok) {
      EXPECT_EQ(texts(snap).back(), "> STATUS");
      continue;
    }
    EXPECT_EQ(r.payload, "failed writing serial command: " + c.error);
    EXPECT_EQ(snap.find("status")->as_string(), "Serial monitor write failed");
    EXPECT_EQ(snap.find("lastError")->as_string(), c.error);
    EXPECT_TRUE(snap.find("connected")->as_bool()) << "a failed send keeps the port";
    // The failed command leaves a line marked with ! in the buffer in place of the usual > echo,
    // so the user sees what did not go out.
    EXPECT_EQ(texts(snap).back(), "! serial write retry limit reached for `STATUS`: " + c.error);
    EXPECT_EQ(m.log().find("retry limit"), std::string::npos) << "the failure line is not logged";
  }
}

TEST(SerialMonitorFake, OpenArgumentsAndFailures) {
  struct Case {
    const char* name;
    std::string args;
    std::uint32_t opened_baud;
  };
  // Rates are brought into the range 1200 to 3000000 and not refused; both ends of the range are
  // kept as they are. Without a rate, 115200 is used.
  const std::vector<Case> bauds = {
      {"300 raised", R"(,"baudRate":300)", 1200},
      {"5000000 lowered", R"(,"baudRate":5000000)", 3000000},
      {"absent", "", 115200},
      {"1200 kept", R"(,"baudRate":1200)", 1200},
      {"3000000 kept", R"(,"baudRate":3000000)", 3000000},
  };
  for (const auto& c : bauds) {
    SCOPED_TRACE(c.name);
    Monitor m(true);
    auto r = m.open("/dev/ttyFAKE0", c.args);
    ASSERT_TRUE(r.ok) << r.payload;
    // The fake records a name and a rate for each open, so this shows what the layer was really
    // asked for, and the next check that the answer reports that same adjusted rate.
    ASSERT_EQ(m.fake->opened.size(), 1u);
    EXPECT_EQ(m.fake->opened[0].second, c.opened_baud);
    EXPECT_EQ(parse(r.payload).find("baudRate")->as_unsigned(), c.opened_baud);
  }
  {
    Monitor m(true);
    // The name is trimmed first, so blanks alone count as no port chosen and the layer is never
    // reached.
    EXPECT_EQ(m.open(" \t ").payload, "select a COM port first");
    EXPECT_TRUE(m.fake->opened.empty());
  }
  {
    Monitor m(true);
    m.fake->open_error = "No such file or directory (os error 2)";
    // This name is one of the three the fake lists, so it passes the name check and the error
    // comes from the layer's own open.
    auto r = m.open("/dev/ttyUSB9");
    EXPECT_EQ(r.payload, "failed opening /dev/ttyUSB9: No such file or directory (os error 2)");
    auto snap = m.snapshot();
    EXPECT_EQ(snap.find("status")->as_string(), "Open failed");
    EXPECT_EQ(snap.find("lastError")->as_string(), "No such file or directory (os error 2)");
    EXPECT_TRUE(snap.find("logPath")->is_string()) << "the log path is set once the port was tried";
    // The open failed before a start marker was written, so there is no log file yet. The answer
    // is an empty JSON string, not an error.
    EXPECT_EQ(m.run("serial_monitor_read_log_tail").payload, "\"\"");
  }
  {
    // Nothing is opened without a listing to check the name against, nor for a name it lacks.
    Monitor m(true);
    m.fake->ports = std::unexpected(std::string("/sys/class/tty: No such file or directory"));
    // Two prefixes are nested here: the open puts its own in front of the one the listing adds to
    // its failure.
    EXPECT_EQ(m.open("/dev/ttyUSB0").payload,
              "failed opening /dev/ttyUSB0: failed listing serial ports: /sys/class/tty: No such "
              "file or directory");
    // An empty listing is a success that contains no names, so the message is the one for an
    // unknown name and not the one for a failed listing.
    m.fake->ports = std::vector<serial::PortInfo>{};
    EXPECT_EQ(m.open("/dev/ttyUSB0").payload,
              "failed opening /dev/ttyUSB0: not a port the serial port listing gives");
    EXPECT_TRUE(m.fake->opened.empty());
    EXPECT_EQ(m.snapshot().find("status")->as_string(), "Open failed");
  }
  {
    Monitor m(true);
    // The port itself opens; what fails is the second handle, the one prepared for writing. The
    // open as a whole must then count as failed.
    m.script->clone_error = "Too many open files (os error 24)";
    EXPECT_EQ(m.open("/dev/ttyUSB0").payload,
              "failed preparing serial writer for /dev/ttyUSB0: Too many open files (os error 24)");
    EXPECT_EQ(m.snapshot().find("status")->as_string(), "Open failed");
  }
  {
    Monitor m(true);
    // A folder cannot be created below a plain file, so making engine_store fails. The reason
    // given by the system follows the checked prefix and is not compared.
    std::ofstream(m.app_dir) << "a file where the folder goes";
    auto r = m.open("/dev/ttyUSB0");
    EXPECT_TRUE(r.payload.starts_with("failed creating store root " +
                                      (m.app_dir / "engine_store").string() + ": "))
        << r.payload;
    // The opening status is set before the store root is made, and this failure leaves it in
    // place.
    EXPECT_EQ(m.snapshot().find("status")->as_string(), "Opening /dev/ttyUSB0...");
  }
  {
    Monitor m(true);
    // No port is open here, yet the complaint is about the blank line: the text is checked before
    // the connection.
    EXPECT_EQ(m.run("serial_monitor_send_line", R"({"line":"  "})").payload,
              "enter a serial command first");
    EXPECT_EQ(m.run("serial_monitor_send_line", R"({"line":"x"})").payload,
              "serial monitor is not connected");
  }
}

TEST(SerialMonitorFake, ReopeningRestartsTheNumbers) {
  Monitor m(true);
  // Both lines come in a single read, so the reader has to split them.
  m.script->reads.push_back(std::string("one\ntwo\n"));
  ASSERT_TRUE(m.open("/dev/ttyFAKE0").ok);
  ASSERT_TRUE(wait_for([&] { return m.lines().size() == 2; }));
  // Opens again without a close in between. The buffer is emptied and the numbering starts over,
  // so the wait below sees the size go from 2 to 1 once "three" has arrived.
  ASSERT_TRUE(m.open("/dev/ttyFAKE0").ok);
  m.script->reads.push_back(std::string("three\n"));
  ASSERT_TRUE(wait_for([&] { return m.lines().size() == 1; }));
  auto since =
      parse(m.run("serial_monitor_get_lines_since", R"({"afterSeq":2,"maxLines":0})").payload);
  EXPECT_TRUE(since.find("lines")->as_array().empty())
      << "a poller still at seq 2 sees nothing until the numbers pass it";
  EXPECT_EQ(m.snapshot().find("lines")->as_array()[0].find("seq")->as_unsigned(), 1u);
}

// Builds a buffer directly, with no port, thread or dispatcher, so the lock need not be taken
// here. Line i gets seq i because the numbering starts at 1; the last argument is the value kept
// beside the number, not the number itself.
SerialMonitorShared filled(std::uint64_t n) {
  SerialMonitorShared s{std::make_shared<std::mutex>(), std::make_shared<SerialMonitorState>()};
  for (std::uint64_t i = 1; i <= n; ++i) push_serial_line(*s.state, "line " + std::to_string(i), i);
  return s;
}

TEST(SerialMonitorBuffer, KeepsTheNewest4096AndAnswersLinesSince) {
  auto s = filled(5000);
  auto all = serial_lines_since(s, 0, 0);
  EXPECT_EQ(all.line_count, 4096u);
  EXPECT_EQ(all.oldest_seq, 905u);
  EXPECT_EQ(all.newest_seq, 5000u);
  EXPECT_EQ(all.lines.size(), 4096u);
  EXPECT_FALSE(all.dropped_before_after_seq);

  struct Case {
    const char* name;
    std::uint64_t after;
    std::uint64_t max;
    std::optional<std::uint64_t> first;  // seq of the first line returned
    std::size_t count;
    bool dropped;
  };
  // The dropped flag tells a poller that lines between its seq and the first one returned are
  // missing. After 100 those are 101 to 904, pushed out of the buffer. After 4950 with at most 10
  // they are 4951 to 4990, left out by the limit. With the largest seq, adding 1 would wrap to 0
  // and return the whole buffer, so the sum has to saturate.
  const std::vector<Case> cases = {
      {"behind the oldest line", 100, 0, 905, 4096, true},
      {"50 new lines, at most 10: the newest 10", 4950, 10, 4991, 10, true},
      {"50 new lines, no limit", 4950, 0, 4951, 50, false},
      {"at the newest", 5000, 0, std::nullopt, 0, false},
      {"past the newest", 9000, 3, std::nullopt, 0, false},
      {"the largest seq saturates", UINT64_MAX, 0, std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = serial_lines_since(s, c.after, c.max);
    ASSERT_EQ(r.lines.size(), c.count);
    // The cases without lines have no first seq to compare, and front() on an empty vector is
    // undefined.
    if (c.first) {
      EXPECT_EQ(r.lines.front().seq, *c.first);
    }
    EXPECT_EQ(r.dropped_before_after_seq, c.dropped);
    // The count describes the buffer, not the answer, so it stays at 4096 however few lines are
    // returned.
    EXPECT_EQ(r.line_count, 4096u);
  }
  // No limit given means the newest 14 lines and 0 means all of them; the two must not be mixed
  // up.
  EXPECT_EQ(serial_monitor_snapshot(s, std::nullopt).lines.size(), 14u);
  EXPECT_EQ(serial_monitor_snapshot(s, std::nullopt).lines.back().seq, 5000u);
  EXPECT_EQ(serial_monitor_snapshot(s, 0).lines.size(), 4096u);
  EXPECT_EQ(serial_monitor_snapshot(s, 3).line_count, 4096u);

  auto empty = filled(0);
  auto none = serial_lines_since(empty, 0, 0);
  // With an empty buffer the oldest and newest seq are null and not 0, so a poller cannot take
  // them for real numbers.
  EXPECT_EQ(to_json(none),
            R"({"selectedPort":null,"baudRate":115200,"connected":false,"status":"Disconnected",)"
            R"("lastError":null,"logPath":null,"lineCount":0,"oldestSeq":null,"newestSeq":null,)"
            R"("droppedBeforeAfterSeq":false,"lines":[]})");
}

TEST(SerialMonitorFiles, LogTailLimits) {
  TempDir dir;
  auto s = filled(0);
  // The log path is unset until an open has been tried. That is an error, while a path whose file
  // does not exist gives an empty text.
  EXPECT_EQ(read_serial_log_tail(s, std::nullopt).error(), "serial monitor log path unavailable");
  const fs::path log = dir.path / "serial.log";
  s.state->log_path = log.string();
  EXPECT_EQ(*read_serial_log_tail(s, std::nullopt), "") << "no file yet";
  std::string body;
  // 200000 bytes exceed the largest limit, 131072, so each case really cuts. The text is plain
  // ASCII, so a cut at any byte leaves the expected text unchanged.
  for (int i = 0; body.size() < 200000; ++i) body += "[" + std::to_string(i) + "] some line\n";
  std::ofstream(log, std::ios::binary) << body;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> max;
    std::size_t bytes;
  };
  // The limit is held between 512 and 131072 bytes, and is 8192 when absent.
  for (const Case& c : {Case{"10 raised to 512", 10, 512}, Case{"1000000 lowered", 1000000, 131072},
                        Case{"absent", std::nullopt, 8192}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*read_serial_log_tail(s, c.max), body.substr(body.size() - c.bytes));
  }
  // A two-byte character and then 600 letters make 602 bytes. The last 600 are letters alone; the
  // last 601 begin with \xA9, the second half of the character, which is not valid UTF-8 by itself
  // and is replaced by the three bytes of U+FFFD.
  std::ofstream(log, std::ios::binary) << "\xC3\xA9" + std::string(600, 'a');
  EXPECT_EQ(*read_serial_log_tail(s, 600), std::string(600, 'a'));
  EXPECT_EQ(*read_serial_log_tail(s, 601), "\xEF\xBF\xBD" + std::string(600, 'a'))
      << "a character cut at the start becomes a replacement";
  fs::remove(log);
  EXPECT_EQ(*read_serial_log_tail(s, std::nullopt), "");
}

TEST(SerialMonitorFiles, DebugSnapshotWritesBothFiles) {
  Monitor m(true);
  auto r = m.run("serial_monitor_save_debug_snapshot");
  ASSERT_TRUE(r.ok) << r.payload;
  auto v = parse(r.payload);
  const std::string latest = v.find("latestPath")->as_string();
  const std::string archived = v.find("archivedPath")->as_string();
  EXPECT_EQ(latest, (m.app_dir / "engine_store" / "gateway_debug_latest.log").string());
  EXPECT_TRUE(fs::path(archived).filename().string().starts_with("gateway_debug_")) << archived;
  const std::string expected =
      "selected_port=<none>\nbaud_rate=115200\nconnected=false\nstatus=Disconnected\n"
      "last_error=<none>\nline_count=0\n\n";
  EXPECT_EQ(testing::read_file(latest), expected);
  EXPECT_EQ(testing::read_file(archived), expected);

  {
    // Changes the state the commands share, under its lock. The block has to end before the next
    // command: std::mutex is not recursive, and a command waiting for it could never go on.
    const auto monitor = serial_shared(*m.sidecar);
    std::lock_guard lk(*monitor.lock);
    push_serial_line(*monitor.state, "hello", 42);
    monitor.state->port_name = "/dev/ttyUSB0";
  }
  r = m.run("serial_monitor_save_debug_snapshot");
  EXPECT_EQ(parse(r.payload).find("lineCount")->as_unsigned(), 1u);
  // Below the header each line is its seq, the value pushed with it and the text, separated by
  // tabs: 1, 42, hello.
  EXPECT_EQ(testing::read_file(latest),
            "selected_port=/dev/ttyUSB0\nbaud_rate=115200\nconnected=false\nstatus=Disconnected\n"
            "last_error=<none>\nline_count=1\n\n1\t42\thello\n");

  fs::remove(latest);
  // A directory at that path cannot be opened for writing, which makes the write of the latest
  // file fail.
  fs::create_directory(latest);  // the first write fails; the second is not tried
  // Counts the entries with the directory already in place, so an equal count afterwards means
  // that no archive and no leftover file was added.
  const auto before = std::distance(fs::directory_iterator(m.app_dir / "engine_store"), {});
  r = m.run("serial_monitor_save_debug_snapshot");
  EXPECT_TRUE(r.payload.starts_with("failed writing " + latest + ": ")) << r.payload;
  EXPECT_EQ(std::distance(fs::directory_iterator(m.app_dir / "engine_store"), {}), before);
}

// A sysfs tree of the kinds the listing tells apart.
void fixture_tree(const fs::path& root) {
  const fs::path dev = root / "devices";
  const auto mk = [](const fs::path& p) { fs::create_directories(p); };
  const auto put = [](const fs::path& p, const std::string& s) { std::ofstream(p) << s << "\n"; };
  const fs::path usb = dev / "pci0000:00/usb1/1-1";
  mk(usb / "1-1:1.0/ttyUSB0");
  // The ids are hexadecimal text, but the listing answers with numbers: 10c4 becomes 4292 and ea60
  // becomes 60000.
  put(usb / "idVendor", "10c4");
  put(usb / "idProduct", "ea60");
  put(usb / "manufacturer", "Silicon Labs");
  put(usb / "product", "CP2102 USB to UART");
  put(usb / "serial", "0001");
  const fs::path acm = dev / "pci0000:00/usb1/1-2";
  mk(acm / "1-2:1.0");
  put(acm / "idVendor", "2341");
  put(acm / "idProduct", "0043");
  // A manufacturer of blanks alone must come out as null, just like the product that is missing
  // here.
  put(acm / "manufacturer", "  ");
  const fs::path pci = dev / "pci0000:00/0000:00:16.3";
  mk(pci);
  mk(root / "bus/usb");
  mk(root / "bus/usb-serial");
  mk(root / "bus/pci");
  mk(root / "bus/platform");
  // The last part of a subsystem link's target names the bus, and that tells the kinds apart:
  // usb-serial and usb for USB, pci for PCI. The platform ports come out as unknown.
  fs::create_directory_symlink(root / "bus/usb-serial", usb / "1-1:1.0/ttyUSB0/subsystem");
  fs::create_directory_symlink(root / "bus/usb", acm / "1-2:1.0/subsystem");
  fs::create_directory_symlink(root / "bus/pci", pci / "subsystem");
  const fs::path plat = dev / "platform/serial8250";
  mk(plat);
  fs::create_directory_symlink(root / "bus/platform", plat / "subsystem");
  const fs::path tty = root / "class/tty";
  // rfcomm0 and tty1 get no device link below. The Bluetooth port is listed all the same, while
  // tty1, a console with no device behind it, is left out.
  for (auto n : {"ttyUSB0", "ttyACM0", "ttyS4", "ttyS0", "ttyS1", "rfcomm0", "tty1", "ttyS10"})
    mk(tty / n);
  fs::create_directory_symlink(usb / "1-1:1.0/ttyUSB0", tty / "ttyUSB0/device");
  fs::create_directory_symlink(acm / "1-2:1.0", tty / "ttyACM0/device");
  fs::create_directory_symlink(pci, tty / "ttyS4/device");
  for (auto n : {"ttyS0", "ttyS1", "ttyS10"})
    fs::create_directory_symlink(plat, tty / n / "device");
  put(tty / "ttyS0/type", "4");
  // The one platform port with type 0, and the one that is missing from the expected list; ttyS0
  // and ttyS10 have another type and stay.
  put(tty / "ttyS1/type", "0");
  put(tty / "ttyS10/type", "4");
}

// The order is by text and not by number, so ttyS10 comes before ttyS4.
TEST(SerialMonitorPorts, ListsTheFixtureTreeSortedByName) {
  TempDir dir;
  fixture_tree(dir.path);
  auto layer = serial::linux_port_layer(dir.path);
  auto r = list_serial_ports(*layer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      to_json(*r),
      R"([{"portName":"/dev/rfcomm0","displayName":"/dev/rfcomm0 • Bluetooth serial","portType":"bluetooth","manufacturer":null,"product":null,"serialNumber":null,"vid":null,"pid":null},)"
      R"({"portName":"/dev/ttyACM0","displayName":"/dev/ttyACM0 • USB serial","portType":"usb","manufacturer":null,"product":null,"serialNumber":null,"vid":9025,"pid":67},)"
      R"({"portName":"/dev/ttyS0","displayName":"/dev/ttyS0","portType":"unknown","manufacturer":null,"product":null,"serialNumber":null,"vid":null,"pid":null},)"
      R"({"portName":"/dev/ttyS10","displayName":"/dev/ttyS10","portType":"unknown","manufacturer":null,"product":null,"serialNumber":null,"vid":null,"pid":null},)"
      R"({"portName":"/dev/ttyS4","displayName":"/dev/ttyS4 • PCI serial","portType":"pci","manufacturer":null,"product":null,"serialNumber":null,"vid":null,"pid":null},)"
      R"({"portName":"/dev/ttyUSB0","displayName":"/dev/ttyUSB0 • Silicon Labs CP2102 USB to UART","portType":"usb","manufacturer":"Silicon Labs","product":"CP2102 USB to UART","serialNumber":"0001","vid":4292,"pid":60000}])");

  // The rest of the message depends on the temp folder, so only the 27 characters of the fixed
  // prefix are compared.
  EXPECT_EQ(
      list_serial_ports(*serial::linux_port_layer(dir.path / "missing")).error().substr(0, 27),
      "failed listing serial ports");
  // The real machine's listing runs; what it finds is not checked.
  (void)list_serial_ports(*serial::linux_port_layer());
}

// The node's name comes from the entry's uevent, as the kernel names it; a name that would
// leave /dev falls back to the entry's own.
TEST(SerialMonitorPorts, TheDeviceNodeIsTheOneTheUeventNames) {
  struct Case {
    const char* entry;
    const char* uevent;  // none: no uevent file
    const char* port;
  } cases[] = {
      {"ttyUSB3", "MAJOR=188\nMINOR=3\nDEVNAME=ttyUSB3\n", "/dev/ttyUSB3"},
      {"pts_7", "MAJOR=136\nMINOR=7\nDEVNAME=pts/7\n", "/dev/pts/7"},
      {"ttyACM2", nullptr, "/dev/ttyACM2"},
      {"ttyX0", "DEVNAME=../etc/passwd\n", "/dev/ttyX0"},
      {"ttyX1", "DEVNAME=/etc/passwd\n", "/dev/ttyX1"},
      {"ttyX2", "DEVNAME=\n", "/dev/ttyX2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    TempDir dir;
    const fs::path entry = dir.path / "class" / "tty" / c.entry;
    fs::create_directories(entry / "device");
    // With a null uevent no file is written at all, and the port is then named after its entry.
    if (c.uevent) std::ofstream(entry / "uevent") << c.uevent;
    // One entry per tree, so the single port found must be the one under test and the order plays
    // no part.
    auto ports = serial::list_sysfs_ports(dir.path);
    ASSERT_TRUE(ports) << ports.error();
    ASSERT_EQ(ports->size(), 1u);
    EXPECT_EQ(ports->front().name, c.port);
  }
}

TEST(SerialMonitorPorts, UsbNamesShowWhatIsPresent) {
  struct Case {
    const char* name;
    std::optional<std::string> manufacturer, product;
    std::string display;
  };
  // A part that is missing or blank is left out together with its space, and the general label
  // appears only when neither part is there.
  const std::vector<Case> cases = {
      {"both", "FTDI", "FT232R", "/dev/ttyUSB1 • FTDI FT232R"},
      {"product only", std::nullopt, "FT232R", "/dev/ttyUSB1 • FT232R"},
      {"blank manufacturer", " ", "FT232R", "/dev/ttyUSB1 • FT232R"},
      {"neither", std::nullopt, std::nullopt, "/dev/ttyUSB1 • USB serial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serial::PortInfo i;
    i.name = "/dev/ttyUSB1";
    i.kind = serial::PortKind::Usb;
    i.manufacturer = c.manufacturer;
    i.product = c.product;
    EXPECT_EQ(com_port_record(i).display_name, c.display);
  }
  serial::PortInfo com10, com3;
  com10.name = "COM10";
  com3.name = "COM3";
  serial::FakePortLayer layer(std::make_shared<serial::FakePortScript>());
  // Handed over with COM3 first, so the sorting has to happen in list_serial_ports. Compared as
  // text, COM10 precedes COM3 because 1 comes before 3.
  layer.ports = std::vector<serial::PortInfo>{com3, com10};
  EXPECT_EQ((*list_serial_ports(layer))[0].port_name, "COM10");
}

}  // namespace
}  // namespace tzor::studio
