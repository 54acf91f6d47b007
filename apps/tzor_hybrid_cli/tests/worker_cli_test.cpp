// Drives both worker programs as the desktop does: arguments in, one document or one report out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "worker_cli.hpp"

namespace tzor::hybrid_cli {
namespace {

namespace fs = std::filesystem;
using format_kvd::DeviceFamily;
using M = format_kvd::HybridProcessingMode;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  // Read in binary so the text can be compared byte for byte. A file that cannot be opened gives
  // an empty string, so a missing file shows up as a failed comparison and not as a read error.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Wraps a word in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. Words with blanks and empty words thus reach
// the program as one argument.
std::string quote(const std::string& a) {
  std::string q = "'";
  for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Gives each test a fresh temporary folder and runs the built programs in it through the shell.
// Relative names such as st and o therefore land in that folder, and TearDown removes them with
// it.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tzor_worker_cli_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  ProgramRun run(const char* program, const std::vector<std::string>& args,
                 const std::string& stdout_to = "") {
    // The variable is removed for the child, since a TZOR_VERBOSE_PROGRESS set where the tests run
    // could add progress lines and break the exact comparisons of standard error.
    std::string cmd = "cd " + quote(dir_.string()) + " && env -u TZOR_VERBOSE_PROGRESS " + program;
    for (const auto& a : args) cmd += " " + quote(a);
    // Standard error goes to a file and only standard output through the pipe, so the two can be
    // checked apart and the child cannot block on a second pipe. Each run overwrites the file.
    cmd += " 2>" + quote((dir_ / "stderr.txt").string());
    if (!stdout_to.empty()) cmd += " >" + stdout_to;
    ProgramRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
      r.out.append(buf.data(), n);
    // The pipe is read to its end before pclose, which waits for the child; the file with standard
    // error is complete only after that.
    const int st = ::pclose(p);
    // pclose gives a wait status, not the exit code, and it is the shell's: 101 from the worker
    // arrives as a normal exit with code 101.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = slurp(dir_ / "stderr.txt");
    return r;
  }
  fs::path dir_;
};

constexpr std::pair<const char*, std::string_view> kPrograms[] = {
    {WORKBENCH_CLI, "tzor-hybrid-workbench-cli"}, {LEAN_CLI, "tzor-hybrid-cli"}};

// Spells out the expected text a second time and does not call the worker's own helper, so a
// changed word, line feed or usage line there makes the comparison fail.
std::string usage_error(std::string_view name, std::string_view sub, std::string_view message) {
  const std::string usage = sub.empty() ? std::string(name) + " [OPTIONS] <COMMAND>"
                                        : std::string(name) + " " + std::string(sub) + " [OPTIONS]";
  return "error: " + std::string(message) + "\n\nUsage: " + usage +
         "\n\nFor more information, try '--help'.\n";
}

// Runs each argument list with both programs and expects the same outcome apart from the command
// name. Usage errors have status 2, run errors 1, and standard output stays empty in both.
TEST_F(Worker, CommandLineTableForBothBuilds) {
  // Null pointers choose the check: with message the whole standard error is fixed, with sub alone
  // only its first word and the usage part, with report the run error's full text. A run error has
  // no sub, since it prints no usage.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* sub;      // the usage line's subcommand ("" for the top level)
    const char* message;  // the usage error's message, or null
    const char* report;   // the whole standard error of a run error, or null
  };
  // This file does not exist, yet the family and mode cases expect their own message: the words
  // are checked before the recording is read.
  const std::string missing = (dir_ / "none.kvd").string();
  // The message is left open where CLI11 has a part in the wording, so the table does not hang on
  // its phrasing. The run errors show how words are normalised: the family keeps its leading
  // blank, while the mode loses its blanks and the no-break space and becomes open-x.
  const Case cases[] = {
      {"store root only", {"--store-root", "x"}, 2, "", "a subcommand is required", nullptr},
      {"export bundle",
       {"hybrid-export-bundle", "--session-id", "S"},
       2,
       "",
       "unrecognized subcommand 'hybrid-export-bundle'",
       nullptr},
      {"store root after",
       {"hybrid-session-manifest", "--store-root", "x", "--session-id", "S"},
       2,
       "hybrid-session-manifest",
       nullptr,
       nullptr},
      {"flag twice",
       {"hybrid-preprocess", "--session", "a", "--out", "o", "--force", "--force"},
       2,
       "hybrid-preprocess",
       nullptr,
       nullptr},
      {"option twice",
       {"hybrid-preprocess", "--session", "a", "--session=b", "--out", "o"},
       2,
       "hybrid-preprocess",
       nullptr,
       nullptr},
      {"missing out",
       {"hybrid-preprocess", "--session", "a"},
       2,
       "hybrid-preprocess",
       nullptr,
       nullptr},
      {"missing value",
       {"hybrid-preprocess", "--out", "o", "--session"},
       2,
       "hybrid-preprocess",
       nullptr,
       nullptr},
      {"negative concurrency",
       {"hybrid-batch-run", "--out", "o", "--concurrency", "-1"},
       2,
       "hybrid-batch-run",
       nullptr,
       nullptr},
      {"big concurrency",
       {"hybrid-batch-run", "--out", "o", "--concurrency=4294967296"},
       2,
       "hybrid-batch-run",
       nullptr,
       nullptr},
      {"capital FALSE",
       {"hybrid-batch-run", "--out", "o", "--continue-on-error", "FALSE"},
       2,
       "hybrid-batch-run",
       nullptr,
       nullptr},
      {"bare continue",
       {"hybrid-batch-run", "--out", "o", "--continue-on-error"},
       2,
       "hybrid-batch-run",
       nullptr,
       nullptr},
      {"manifest verbose",
       {"hybrid-session-manifest", "--session-id", "S", "--verbose-progress"},
       2,
       "hybrid-session-manifest",
       nullptr,
       nullptr},
      {"family blank",
       {"hybrid-preprocess", "--session", missing, "--out", "o", "--family", " core"},
       1,
       nullptr,
       nullptr,
       "Error: unsupported family:  core\n"},
      {"family before mode",
       {"hybrid-preprocess", "--session", missing, "--out", "o", "--family", "x", "--mode", "y"},
       1,
       nullptr,
       nullptr,
       "Error: unsupported family: x\n"},
      {"mode word",
       {"hybrid-preprocess", "--session", missing, "--out", "o", "--mode", " \xC2\xA0OPEN-X "},
       1,
       nullptr,
       nullptr,
       "Error: unsupported processing mode: open-x\n"},
      {"batch nothing",
       {"hybrid-batch-run", "--out", "o"},
       1,
       nullptr,
       nullptr,
       "Error: batch run requires session_paths or directory\n"},
      {"manifest missing",
       {"--store-root=st", "hybrid-session-manifest", "--session-id", "S 1"},
       1,
       nullptr,
       nullptr,
       "Error: manifest not found for session S 1\n"},
  };
  for (const auto& [program, name] : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.name);
      const ProgramRun r = run(program, c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, "");
      if (c.message) {
        EXPECT_EQ(r.err, usage_error(name, c.sub, c.message));
      }
      if (c.sub && !c.message) {
        EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
        // With an empty message the expected text starts with "error: " and two line feeds, 7 + 2
        // = 9 characters; substr(9) drops them and leaves the part from "Usage:" to the end.
        EXPECT_TRUE(r.err.ends_with(usage_error(name, c.sub, "").substr(9))) << r.err;
      }
      if (c.report) {
        EXPECT_EQ(r.err, c.report);
      }
    }
    // The manifest subcommand creates the folder of an unknown id.
    EXPECT_TRUE(fs::is_directory(dir_ / "st" / "S_1"));
  }
}

TEST_F(Worker, HelpAndTheReportWithCauses) {
  for (const auto& [program, name] : kPrograms) {
    SCOPED_TRACE(name);
    const ProgramRun none = run(program, {});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("hybrid-batch-run"), std::string::npos);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"help"}, {"-h"}}) {
      const ProgramRun h = run(program, args);
      EXPECT_EQ(h.status, 0);
      EXPECT_EQ(h.err, "");
      // The workbench text begins with the lean text, so the line feed in the lean one is needed;
      // without it the check would also accept the workbench's text.
      EXPECT_NE(
          h.out.find(name == "tzor-hybrid-cli"
                         ? "Lean TZOR hybrid worker CLI\n"
                         : "Lean TZOR hybrid worker CLI for Zerodu Vizavudoz preprocess/export"),
          std::string::npos);
      EXPECT_NE(h.out.find("--store-root"), std::string::npos);
    }
    const ProgramRun sub = run(program, {"help", "hybrid-batch-run"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("CONTINUE_ON_ERROR"), std::string::npos);

    const std::string missing = (dir_ / "none.kvd").string();
    const ProgramRun one = run(program, {"hybrid-preprocess", "--session", missing, "--out", "o"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, "Error: reading " + missing +
                           "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  }
  // Every option of every help text says what it is for, on its line or the wrapped one below.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"hybrid-preprocess", "--help"},
                                               {"help", "hybrid-batch-run"},
                                               {"hybrid-session-manifest", "-h"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const ProgramRun h = run(kPrograms[0].first, args);
    ASSERT_EQ(h.status, 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < h.out.size();) {
      // A last line without a line feed makes find return npos, which min turns into the size. For
      // a text of 3 characters with its line feed at 1, the cuts are at 1 and 3, and at = 4 ends
      // the loop.
      const std::size_t nl = std::min(h.out.find('\n', at), h.out.size());
      lines.push_back(h.out.substr(at, nl - at));
      at = nl + 1;
    }
    int options = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Only lines that begin with a long name count; the help flag's line starts with -h and is
      // passed over.
      if (!lines[i].starts_with("  --")) continue;
      ++options;
      // The descriptions start in column 30; a longer option spec puts them on the next line.
      const auto described = [](const std::string& l) {
        // l[29] has to be blank so that a long option spec running across that column is not taken
        // for a description, and something other than blanks has to follow.
        return l.size() > 30 && l[29] == ' ' && l.find_first_not_of(' ', 30) != std::string::npos;
      };
      const bool same_line = described(lines[i]);
      // The line below counts only when its first 30 characters are blank; otherwise the next
      // option's description would vouch for this one.
      const bool next_line = i + 1 < lines.size() &&
                             lines[i + 1].starts_with(std::string(30, ' ')) &&
                             described(lines[i + 1]);
      EXPECT_TRUE(same_line || next_line) << lines[i];
    }
    // Without this a changed indent would match no line, and the loop would pass having checked
    // nothing.
    EXPECT_GT(options, 0);
  }
  // Two causes are numbered.
  EXPECT_EQ(api::error_report({"outer", {"middle", "inner\nsecond line"}}),
            "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n       second line\n");
}

TEST_F(Worker, StandardOutputFailureIsAnAbnormalEnd) {
  fs::create_directories(dir_ / "st" / "S");
  std::ofstream(dir_ / "st" / "S" / "hybrid_manifest.json")
      << R"({"session_id":"S","source_raw_path":"/r/S.kvd","source_raw_sha256":"h",)"
         R"("pipeline_version":"p","completed_stages":["decode"],"artifacts":{},)"
         R"("feature_profiles":[],"cache_status":"miss","created_at_unix_s":1,)"
         R"("updated_at_unix_s":2,"provenance":[],"pelxon_cache_state":{"schema_version":7,)"
         R"("hybrid_mode":"h","session_id":"s","cache_identity":"c","cache_version":"v",)"
         R"("created_at_unix_s":1,"updated_at_unix_s":2}})";
  const ProgramRun ok =
      run(LEAN_CLI, {"--store-root", "st", "hybrid-session-manifest", "--session-id", "S"});
  EXPECT_EQ(ok.status, 0);
  ASSERT_TRUE(ok.out.ends_with("}\n"));
  const auto tree = json::parse(ok.out).value();
  // The file written above has 12 members and the output 40; in pelxon_cache_state 7 become 51.
  // Fields the file leaves out are filled in, so a new field changes these counts and the golden
  // file.
  EXPECT_EQ(tree.as_object().size(), 40u);
  EXPECT_EQ(tree.as_object().at("pelxon_cache_state").as_object().size(), 51u);
  // The same document the shared reader normalises, printed with one line feed.
  EXPECT_EQ(ok.out, slurp(fs::path(KVD_GOLDEN) / "manifest_normalised.json") + "\n");
  // /dev/full fails each write for lack of space. The document may fit the stdio buffer, so the
  // failure may show only at the flush in write_all; it has to give status 101 and exactly one
  // line.
  const ProgramRun full =
      run(LEAN_CLI, {"--store-root", "st", "hybrid-session-manifest", "--session-id", "S"},
          "/dev/full");
  EXPECT_EQ(full.status, 101);
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1);
}

// The research modes refuse a core recording; the managed modes write its bundle, which
// managed_check.py compares with the generator's oracle.
TEST_F(Worker, RefusalRoadsOnAGeneratedRecording) {
  const fs::path sc = fs::path(KVDSYNTH_SCENARIOS) / "core-faults";
  const auto oracle = json::parse(slurp(sc / "core-faults.expected.json")).value();
  for (const char* mode : {"research_bundle", "full", "legacy_parity", "open_ready"}) {
    SCOPED_TRACE(mode);
    // Each mode runs twice, first on the recording alone and then with the parts listed by the
    // oracle as --resolved-source; both have to end alike.
    for (int split = 0; split < 2; ++split) {
      std::vector<std::string> args = {"--store-root",
                                       "st",
                                       "hybrid-preprocess",
                                       "--session",
                                       (sc / "core-faults.kvd").string(),
                                       "--sidecar",
                                       (sc / "core-faults.json").string(),
                                       "--out",
                                       "",
                                       "--mode",
                                       mode,
                                       "--verbose-progress"};
      if (split)
        for (const auto& p : oracle.as_object().at("parts").as_array())
          args.insert(args.end(),
                      {"--resolved-source", (sc / p.as_object().at("path").as_string()).string()});
      const ProgramRun r = run(LEAN_CLI, args);
      const bool research =
          std::string_view(mode) == "research_bundle" || std::string_view(mode) == "full";
      const fs::path folder = dir_ / "st" / "core-faults";
      if (!research) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("stage=pelxon_open_bundle status=finish"), std::string::npos);
        EXPECT_NE(r.err.find(R"("completed":true)"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(folder / "pelxon_open" / "results_validation.json"));
        EXPECT_TRUE(fs::exists(folder / "hybrid_manifest.json"));
        // Cleared so the next round cannot be answered by what this one left. The .tzodatai file
        // lies beside the recording, outside the temporary folder, so TearDown would not remove
        // it.
        fs::remove_all(folder);
        fs::remove(sc / "core-faults.tzodatai");
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string refusal =
          "parquet/store workflows require the full worker; use the "
          "tzor_hybrid_workbench_cli sidecar";
      EXPECT_TRUE(r.err.ends_with("Error: " + refusal + "\n")) << r.err;
      EXPECT_TRUE(r.err.starts_with("[tzor-progress] stage=hybrid_preprocess status=start detail="))
          << r.err;
      // A refused run still leaves a complete summary.json; only the manifest and the .tzodatai
      // file must be missing.
      const std::string summary = slurp(folder / "summary.json");
      // A copy of the oracle's summary for this mode, given the session id of this run; the oracle
      // itself stays unchanged for the next rounds.
      json::Value want = oracle.as_object().at("summary_json").as_object().at(mode);
      want.as_object().insert_or_assign("session_id", json::Value("core-faults"));
      EXPECT_EQ(summary, json::to_pretty_string(want));
      EXPECT_FALSE(fs::exists(folder / "hybrid_manifest.json"));
      EXPECT_FALSE(fs::exists(sc / "core-faults.tzodatai"));
    }
  }
}

// Wrist recordings take the plain road; their samples have no tick file, so nothing is written
// and the run ends with the plain road's refusal, leaving only an empty staging folder.
TEST_F(Worker, WristRecordingOnThePlainRoadWritesNothing) {
  const fs::path sc = fs::path(KVDSYNTH_SCENARIOS) / "wrist-5min";
  const ProgramRun r = run(LEAN_CLI, {"--store-root", "st", "hybrid-preprocess", "--session",
                                      (sc / "wrist-5min.kvd").string(), "--out", "", "--mode",
                                      "open_ready", "--verbose-progress"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      "Error: no PELXON-compatible ECG/Z0 channels available for open-bundle export; verify the "
      "device family hint or use research_bundle/full for non-core recordings\n"))
      << r.err;
  // Both materialisation stages have to report a finish although the run fails: the refusal comes
  // after them, not in place of them.
  EXPECT_NE(r.err.find("stage=pelxon_bundle_tick_materialization status=finish"),
            std::string::npos);
  EXPECT_NE(r.err.find("stage=pelxon_bundle_channel_materialization status=finish"),
            std::string::npos);
  EXPECT_NE(
      r.err.find(
          R"({"completed":false,"generated_legacy_artifact_count":null,"pelxon_open_dir":null})"),
      std::string::npos);
  const fs::path folder = dir_ / "st" / "wrist-5min";
  // The final name must not appear for a refused export; what is left is the staging folder beside
  // it, with nothing in it.
  EXPECT_FALSE(fs::exists(folder / "pelxon_open"));
  EXPECT_TRUE(fs::is_directory(folder / "pelxon_open.staging"));
  EXPECT_TRUE(fs::is_empty(folder / "pelxon_open.staging"));
}

// The batch document: research_bundle, the batch's default, refuses every miss; each session
// keeps its entry and the run itself succeeds.
TEST_F(Worker, BatchPrintsOneDocument) {
  const fs::path sc = fs::path(KVDSYNTH_SCENARIOS) / "core-min";
  // Three files are laid out and two are expected: B.KVD counts in spite of its capital extension,
  // while C.kvd under .trash does not, and --recursive is not given.
  fs::create_directories(dir_ / "rec" / ".trash");
  for (const char* name : {"A.kvd", "B.KVD", ".trash/C.kvd"})
    fs::copy_file(sc / "core-min.kvd", dir_ / "rec" / name);
  const ProgramRun r =
      run(WORKBENCH_CLI, {"--store-root", "st", "hybrid-batch-run", "--out", "", "--directory",
                          (dir_ / "rec").string(), "--concurrency", "0"});
  // Both sessions fail, yet the status is 0 and standard error is empty: the failures are told
  // only inside the document.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("}\n"));
  const auto doc = json::parse(r.out).value();
  EXPECT_EQ(doc.as_object().at("total").as_unsigned(), 2u);
  EXPECT_EQ(doc.as_object().at("failed").as_unsigned(), 2u);
  const auto& first = doc.as_object().at("results").as_array().at(0).as_object();
  EXPECT_EQ(first.at("session_path").as_string(), (dir_ / "rec" / "A.kvd").string());
  EXPECT_EQ(first.at("failure_classification").as_string(), "worker_failed");
  EXPECT_EQ(first.size(), 26u);
}

// The argument lists the desktop builds parse into the inputs they mean.
TEST(WorkerArguments, DesktopListsParseIntoTheirInputs) {
  const auto parse = [](std::vector<std::string> args) {
    // The program name takes the place of argv[0]. It is inserted before the pointers are taken,
    // because growing the vector afterwards could leave them dangling.
    args.insert(args.begin(), "tzor-hybrid-cli");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return parse_command_line(kCliTexts, static_cast<int>(argv.size()), argv.data());
  };
  auto pre = parse({"--store-root",
                    "/st",
                    "hybrid-preprocess",
                    "--session",
                    "/d/S01.kvd",
                    "--out",
                    "/st",
                    "--mode",
                    "open_ready",
                    "--sidecar",
                    "/d/S01.json",
                    "--verbose-progress",
                    "--family",
                    "core",
                    "--resolved-source",
                    "/d/a.kvd",
                    "--resolved-source",
                    "/d/b.kvd",
                    "--feature",
                    "hrv",
                    "--feature",
                    "eda",
                    "--force"});
  ASSERT_TRUE(std::holds_alternative<ParsedCommand>(pre));
  const auto& p = std::get<ParsedCommand>(pre);
  EXPECT_EQ(p.store_root, "/st");
  const auto& pc = std::get<PreprocessCommand>(p.command);
  // want keeps the default family hint and mode: parse_command_line leaves those fields alone and
  // passes the words in family and mode, which are checked on their own below.
  format_kvd::HybridPreprocessInput want;
  want.session_data_path = "/d/S01.kvd";
  want.resolved_source_paths = {"/d/a.kvd", "/d/b.kvd"};
  want.session_sidecar_json = "/d/S01.json";
  want.output_dir = "/st";
  want.feature_profiles = {"hrv", "eda"};
  want.force = true;
  EXPECT_EQ(pc.input, want);
  EXPECT_EQ(pc.mode, "open_ready");
  EXPECT_EQ(pc.family, "core");
  EXPECT_TRUE(pc.verbose_progress);

  // --no-features clears the list although --feature a came before it. An absent --sidecar has to
  // give an optional without a value, not an empty path.
  auto bare = parse({"hybrid-preprocess", "--session", "S01.kvd", "--out", "o", "--feature", "a",
                     "--no-features", "--merge-used", "--pelxon-open"});
  const auto& b = std::get<PreprocessCommand>(std::get<ParsedCommand>(bare).command);
  EXPECT_EQ(std::get<ParsedCommand>(bare).store_root, "./.tzor_store");
  EXPECT_TRUE(b.input.feature_profiles.empty());
  EXPECT_FALSE(b.input.session_sidecar_json.has_value());
  EXPECT_TRUE(b.input.merge_used && b.input.emit_pelxon_open_bundle);
  EXPECT_EQ(b.mode, "legacy_parity");

  auto batch = parse({"--store-root",
                      "/st",
                      "hybrid-batch-run",
                      "--out",
                      "/st",
                      "--concurrency",
                      "0",
                      "--continue-on-error",
                      "false",
                      "--mode",
                      "research_bundle",
                      "--recursive",
                      "--force",
                      "--directory",
                      "/d",
                      "--family",
                      "wrist",
                      "--session",
                      "/d/a.kvd",
                      "--session",
                      "/d/b.kvd",
                      "--feature",
                      "hrv"});
  const auto& bc = std::get<BatchCommand>(std::get<ParsedCommand>(batch).command);
  format_kvd::HybridBatchRunInput bw;
  bw.session_paths = {"/d/a.kvd", "/d/b.kvd"};
  bw.directory = "/d";
  bw.recursive = true;
  bw.output_dir = "/st";
  bw.feature_profiles = {"hrv"};
  bw.force = true;
  bw.concurrency = 0;
  bw.continue_on_error = false;
  EXPECT_EQ(bc.input, bw);
  EXPECT_EQ(bc.family, "wrist");
  // The defaults differ between commands: batch uses research_bundle, preprocess legacy_parity.
  // The strings "1" and "true" of the Definition arrive as the number 1 and a true bool.
  auto batch_default = parse({"hybrid-batch-run", "--out", "o"});
  const auto& bd = std::get<BatchCommand>(std::get<ParsedCommand>(batch_default).command);
  EXPECT_EQ(bd.input.concurrency, 1u);
  EXPECT_TRUE(bd.input.continue_on_error);
  EXPECT_EQ(bd.mode, "research_bundle");

  // The leading blank of the id survives, since ids are neither trimmed nor converted.
  auto manifest = parse({"--store-root", "/st", "hybrid-session-manifest", "--session-id", " S 1"});
  EXPECT_EQ(std::get<ManifestCommand>(std::get<ParsedCommand>(manifest).command).input.session_id,
            " S 1");
}

TEST(WorkerWords, FamilyAndMode) {
  const std::pair<const char*, std::optional<DeviceFamily>> families[] = {
      {"EDA", DeviceFamily::wrist},
      {"wrist", DeviceFamily::wrist},
      {"ECG", DeviceFamily::core},
      {"Core", DeviceFamily::core}};
  for (const auto& [w, f] : families) EXPECT_EQ(parse_device_family(std::string(w)).value(), f);
  EXPECT_EQ(parse_device_family(std::nullopt).value(), std::nullopt);
  // The family is not trimmed, so one trailing blank makes core unknown; the absent word above is
  // no error and gives no hint.
  EXPECT_EQ(parse_device_family("core ").error().message, "unsupported family: core ");
  // Blanks, a tab and an em space (U+2003) are trimmed, and the hyphen is accepted for the
  // underscore.
  const std::pair<const char*, M> modes[] = {{" RESEARCH-BUNDLE\t", M::research_bundle},
                                             {"open-ready", M::open_ready},
                                             {"\xE2\x80\x83legacy_parity", M::legacy_parity},
                                             {"FULL", M::full}};
  for (const auto& [w, m] : modes) EXPECT_EQ(parse_processing_mode(w).value(), m) << w;
  // A hyphen is not simply dropped: fu-ll is not full, and the message shows the trimmed,
  // lower-cased word.
  EXPECT_EQ(parse_processing_mode(" Fu-ll ").error().message, "unsupported processing mode: fu-ll");
}

}  // namespace
}  // namespace tzor::hybrid_cli
