// Drives kvd_inspect as a developer does: files in, one JSON document out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tzor/format_kvd/testing/kvd_records.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Runs the built kvd_inspect through a shell on recordings assembled in memory, then compares its
// exit code and output with what is expected. The fixture gives each test its own temporary
// folder, write stores the bytes there, and run returns a ToolRun with the captured stdout and
// stderr. One test holds the full document against a golden file; the other covers command-line
// and decode errors. A status of -1 means that the command could not be started or did not exit
// normally.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Each argument is wrapped in single quotes for the shell, so spaces are fine but an argument must
// not contain a single quote itself. popen captures stdout only, hence the file for stderr, which
// each run overwrites.
ToolRun run(const std::vector<std::string>& args, const fs::path& dir) {
  std::string cmd = KVD_INSPECT;
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>'" + (dir / "stderr.txt").string() + "'";
  ToolRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  // Reads to end of file before pclose; closing the pipe earlier could cut the tool off while it
  // is still writing.
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
    r.out.append(buf.data(), n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream e(dir / "stderr.txt");
  r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  return r;
}

class KvdInspect : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side apart. The
    // removal that follows clears leftovers of an earlier process with the same id.
    dir_ = fs::temp_directory_path() /
           ("kvd_inspect_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const Bytes& b) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return dir_ / name;
  }
  fs::path dir_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes u32s(std::initializer_list<std::uint32_t> ws) {
  Bytes b;
  for (auto w : ws) kvdtest::put_u32(b, w);
  return b;
}

// Builds a small recording with one header, a clock anchor at tick 100, four 'A' records at ticks
// 100 to 103, a marker at tick 102 and a final 'B' record of the wrong size. The golden file
// depends on these exact bytes, so a change here requires a new golden file.
Bytes core_session() {
  Bytes s;
  Bytes h{'{', '"', 'S', '"', ':', '1', '}', 0};
  kvdtest::append(s, kvdtest::encode({'H', h}));
  Bytes anchor = u32s({100});
  kvdtest::put_u64(anchor, 1714554000000000ull);
  kvdtest::append(s, kvdtest::encode({'C', anchor}));
  for (std::uint32_t t = 100; t < 104; ++t) {
    // The last four words are t, 2t, 3t and 4t, for tick 101 the values 101, 202, 303 and 404, so
    // swapping two of those fields would change the output.
    Bytes a = u32s({t, 0, t, 2 * t, 3 * t, 4 * t});
    a.insert(a.end(), {0, 0, 0});
    kvdtest::Rec r{'A', a};
    r.want_crc = 0;
    kvdtest::append(s, kvdtest::encode(r));
  }
  Bytes m = u32s({102});
  for (char c : std::string("MK:1:baseline")) m.push_back(static_cast<std::uint8_t>(c));
  m.push_back(0);
  kvdtest::append(s, kvdtest::encode({'I', m}));
  kvdtest::append(s, kvdtest::encode({'B', {1, 2, 3}}));  // wrong size
  return s;
}

TEST_F(KvdInspect, CoreSessionDocument) {
  const fs::path rec = write("S3.kvd", core_session());
  // Both command lines must yield the same document, which also checks that the family is found
  // without the hint.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--family", "core", rec.string()},
        std::vector<std::string>{rec.string()}}) {
    const ToolRun r = run(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string golden = read_file(fs::path(KVD_INSPECT_TESTS) / "core_session.golden.json");
    // Written to the working directory of the test, not to dir_, so it survives TearDown and can
    // be compared with the golden file.
    if (r.out != golden) std::ofstream("core_session.golden.json.actual") << r.out;
    EXPECT_EQ(r.out, golden) << "actual written to core_session.golden.json.actual";
  }
}

TEST_F(KvdInspect, UsageAndDecodeErrors) {
  const fs::path rec = write("S3.kvd", core_session());
  const fs::path bad = write("bad.json", Bytes{'[', ']'});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_prefix;
  };
  // Command-line mistakes expect status 2 and decode failures status 1. The sidecar case uses
  // "[]", which is valid JSON but not an object.
  const Case cases[] = {
      {{}, 2, "kvd_inspect: no recording file given"},
      {{"--family", "ring", rec.string()}, 2, "kvd_inspect: --family must be core or wrist"},
      {{"--bogus", rec.string()}, 2, "kvd_inspect: unknown option --bogus"},
      {{"--sidecar", bad.string(), rec.string()}, 1, "Error: sidecar decode failed: "},
      {{(dir_ / "missing.kvd").string()},
       1,
       "Error: reading data file " + (dir_ / "missing.kvd").string() + ": No such file"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    // Only the start is compared, because the usage text or further error detail follows it.
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
  }
}

}  // namespace
