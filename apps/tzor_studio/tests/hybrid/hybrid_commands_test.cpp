#include "hybrid/hybrid_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <tzor/format_kvd/preprocess_result.hpp>
#include <tzor/format_kvd/session_manifest.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "hybrid/command_inputs.hpp"
#include "hybrid/hybrid_test_support.hpp"
#include "hybrid/progress_store.hpp"

namespace tzor::studio::hybrid {
namespace {
namespace fs = std::filesystem;
using testing::FakeWorkerScript;
using testing::ScopedEnv;

// Looks a key up without failing: an absent key yields a shared null value, so a comparison
// against it fails as an ordinary expectation instead of dereferencing a null pointer. The result
// refers into v, so it must not be kept longer than v; a temporary argument lasts just to the end
// of the full expression.
const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const auto* f = v.find(key);
  return f != nullptr ? *f : kNull;
}

// Fresh set of collaborators for each test. Members initialise in declaration order and depend on
// it: root is computed from dir, and dispatcher is built from threads and state, so moving them
// would read members that do not exist yet.
struct CommandFixture : ::testing::Test {
  testing::TempDir dir;
  // Canonical because the tests compare whole path strings with what the commands print and pass
  // on. A temporary directory reached through a symbolic link could otherwise be spelled in two
  // ways.
  fs::path root = fs::canonical(dir.path);
  std::shared_ptr<SidecarState> state = std::make_shared<SidecarState>();
  base::RecordingEventSink sink;
  // Jobs run on real detached threads, not inline, so a command answers asynchronously and callers
  // have to wait for it as call() does.
  TaskRunner threads = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  Dispatcher dispatcher{threads, state};
  ScopedEnv no_bin{"TZOR_HYBRID_WORKER_BIN", std::nullopt};

  CommandFixture() {
    HybridCommandDeps deps;
    deps.progress = state->worker_progress.share();
    // Hands out a non-owning pointer to the fixture's own sink, which is where events() later
    // reads from.
    deps.events = [this]() -> base::EventSink* { return &sink; };
    deps.executable_dir = root / "exe";
    // A short period keeps heartbeats frequent within a brief test. Their number depends on
    // timing, so event counts must not rely on it.
    deps.heartbeat_period = std::chrono::milliseconds(10);
    deps.pool = threads;
    register_hybrid_commands(dispatcher, std::move(deps));
  }

  // (ok, payload) once the command has answered.
  std::pair<bool, std::string> call(std::string name, json::Value args) {
    // The promise is move-only, so it is held through a shared_ptr to keep the lambda copyable and
    // to give the callback its own share of it. A promise accepts one value: a second answer to
    // the same message would throw.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto fut = done->get_future();
    CommandMessage m;
    m.name = std::move(name);
    m.args = std::move(args);
    m.window_label = "main";
    m.answer = std::make_unique<Answer>([done](bool ok, std::string payload) {
      done->set_value({ok, std::move(payload)});
    });
    // EXPECT and not ASSERT, because the fatal googletest macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(dispatcher.invoke_handler(m));
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return fut.get();
  }

  // Writes a file below root, creating parent folders first, and returns its full path. The stream
  // is a temporary, so it is flushed and closed at the end of its statement and the content is on
  // disk before the path is used. The default body is a single character, which is enough for
  // tests where the file name is what counts.
  fs::path file(const fs::path& rel, std::string body = "x") {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << body;
    return p;
  }

  // Parses the recorded payloads of one event name, in the order the sink returns them. The values
  // are copies, so they stay as they were at the time of the call.
  std::vector<json::Value> events(std::string_view name) {
    std::vector<json::Value> out;
    for (const auto& p : sink.payloads(name)) out.push_back(*json::parse(p));
    return out;
  }
};

// The reply the scripted worker gives. Source paths, merge_used and processing_mode are
// deliberately unlike what the preprocess test expects back (three real paths, false,
// research_bundle), so a field the host failed to overwrite would show up in the comparison.
format_kvd::HybridPreprocessResult worker_result() {
  format_kvd::HybridPreprocessResult r;
  r.session_id = "sess-1";
  r.session_dir = "/store/sess-1";
  r.manifest_path = "/store/sess-1/manifest.json";
  r.cache_status = "miss";
  r.stages_completed = {"decode"};
  r.artifacts = {{"b", "2"}, {"a", "1"}};
  r.resolved_source_paths = {"worker-said"};
  r.merge_used = true;
  r.processing_mode = format_kvd::HybridProcessingMode::full;
  return r;
}

TEST_F(CommandFixture, PreprocessResolvesAThreePartSessionAndRunsTheWorker) {
  // Three parts of one recording: same prefix, start times an hour apart, suffixes 01 to 03. They
  // sit one folder below the path given to the command, so resolving them takes a search into
  // subfolders.
  const auto p1 = file("card/s/rec_20240301_101500_01.kvd").string();
  const auto p2 = file("card/s/rec_20240301_111500_02.kvd").string();
  const auto p3 = file("card/s/rec_20240301_121500_03.kvd").string();
  const fs::path out = root / "out";
  fs::create_directories(out);
  file("result.json", worker_result().serialize());
  // In these raw literals the \n stays as two characters and becomes a line break when the
  // script's JSON is parsed. The steps write a progress line and a plain line to stderr, then the
  // prepared result to stdout.
  FakeWorkerScript script(
      root, R"({"record":")" + (root / "calls.jsonl").string() +
                R"(","steps":[{"stderr":"[tzor-progress] stage=decode status=start\n"},
      {"stderr":"note\n"},{"stdout_file":")" +
                (root / "result.json").string() + R"("}]})");
  // No processing_mode is given, so the research_bundle expected on the command line is the
  // default. The merge_used and emit_pelxon_open_bundle flags are set here yet have no counterpart
  // among the expected arguments.
  auto input = json::Value::object({{"session_data_path", (root / "card").string()},
                                    {"output_dir", out.string()},
                                    {"feature_profiles", json::Value(json::Array{"hrv"})},
                                    {"force", true},
                                    {"merge_used", true},
                                    {"emit_pelxon_open_bundle", true},
                                    {"device_family_hint", "core"}});
  auto [ok, payload] =
      call("hybrid_preprocess", json::Value::object({{"workerPath", testing::fake_worker_path()},
                                                     {"input", input},
                                                     {"progressRunId", "r1"}}));
  ASSERT_TRUE(ok) << payload;

  const auto calls = script.recorded();
  ASSERT_EQ(calls.size(), 1u);
  // Order matters, as the two lists are compared as JSON text. The output folder appears twice, as
  // store root and as --out, and the first part also appears twice, as --session and as the first
  // --resolved-source.
  EXPECT_EQ(json::to_string(at(calls[0], "argv")),
            json::to_string(json::Value(json::Array{testing::fake_worker_path(),
                                                    "--store-root",
                                                    out.string(),
                                                    "hybrid-preprocess",
                                                    "--session",
                                                    p1,
                                                    "--out",
                                                    out.string(),
                                                    "--mode",
                                                    "research_bundle",
                                                    "--verbose-progress",
                                                    "--family",
                                                    "core",
                                                    "--resolved-source",
                                                    p1,
                                                    "--resolved-source",
                                                    p2,
                                                    "--resolved-source",
                                                    p3,
                                                    "--feature",
                                                    "hrv",
                                                    "--force"})));
  EXPECT_EQ(at(calls[0], "kind"), json::Value("lean"));
  // The list of merged parts is named after the first part's stem and has no line break after the
  // last path.
  EXPECT_EQ(testing::read_file(out / "rec_20240301_101500_01.merge-source.txt"),
            p1 + "\n" + p2 + "\n" + p3);

  // The desktop's own fields overwrite the worker's; everything else is the worker's, in
  // the record's order.
  auto expected = worker_result();
  expected.resolved_source_paths = {p1, p2, p3};
  expected.merge_used = false;
  expected.processing_mode = format_kvd::HybridProcessingMode::research_bundle;
  const auto got = *json::parse(payload);
  ASSERT_TRUE(at(got, "session_resolution_elapsed_ms").is_number());
  // A measured time cannot be predicted, so it is copied from the answer into the expected record.
  // The check above makes sure it is a number before it is read as one.
  expected.session_resolution_elapsed_ms = at(got, "session_resolution_elapsed_ms").as_unsigned();
  // Compares the serialised text, so field order and nulls count as well as values.
  EXPECT_EQ(payload, json::write(expected));
  EXPECT_EQ(got.as_object().size(), 25u);

  std::vector<std::string> lines;
  // Entries with status progress are dropped before counting, since how many arrive is not fixed.
  // Seven lines remain: start and finish of resolution, start of the worker, its two stderr lines,
  // one line at index 5 that is not compared, and the completion.
  for (const auto& e : events("hybrid-preprocess-progress"))
    if (at(e, "status") != json::Value("progress")) lines.push_back(at(e, "rawLine").as_string());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "[tzor-progress] stage=hybrid_preprocess status=start");
  // The elapsed time in the finish line must equal the one in the answer, so both have to come
  // from a single measurement.
  EXPECT_EQ(lines[1], "[tzor-progress] stage=hybrid_preprocess status=finish elapsed_ms=" +
                          std::to_string(*expected.session_resolution_elapsed_ms));
  EXPECT_EQ(lines[2], "[tzor-progress] stage=worker_execute status=start");
  EXPECT_EQ(lines[3], "[tzor-progress] stage=decode status=start");
  EXPECT_EQ(lines[4], "note");
  EXPECT_EQ(lines[6], "[tzor-progress] status=complete");
  EXPECT_EQ(json::to_string(at(events("hybrid-preprocess-progress")[0], "detail")),
            R"({"phase":"prepare","source":"host"})");

  // The run record has to be marked finished before the answer goes out, because this query
  // follows as soon as the first call returns.
  auto [sok, snapshot] =
      call("hybrid_get_preprocess_progress", json::Value::object({{"runId", "r1"}}));
  ASSERT_TRUE(sok);
  const auto snap = *json::parse(snapshot);
  EXPECT_EQ(at(snap, "finished"), json::Value(true));
  EXPECT_EQ(at(snap, "success"), json::Value(true));
  // An unknown run id produces the JSON text null, here through the second query command.
  EXPECT_EQ(call("hybrid_get_progress", json::Value::object({{"runId", "none"}})).second, "null");
}

// Covers inputs that do not lead to exactly one session. The same message must reach the caller
// and the run record.
TEST_F(CommandFixture, SelectionFailuresFinishTheRecord) {
  file("card/a/alpha_20240301_101500.kvd");
  file("card/b/beta_20240301_101500.kvd");
  fs::create_directories(root / "empty");
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  // Candidates are listed by file stem without the date and time, so alpha_20240301_101500 is
  // reported as alpha. The path is echoed as it was given: the relative "nowhere" is not made
  // absolute.
  const Case cases[] = {
      {"two candidates", (root / "card").string(),
       "multiple session candidates found in " + (root / "card").string() +
           ". Resolve one first: alpha, beta"},
      {"empty folder", (root / "empty").string(),
       "no valid .kvd session could be resolved from " + (root / "empty").string()},
      {"missing", "nowhere", "no valid .kvd session could be resolved from nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = json::Value::object({{"session_data_path", c.path},
                                      {"output_dir", (root / "out").string()},
                                      {"feature_profiles", json::Value::array()},
                                      {"force", false}});
    // All three cases reuse run id r2. Since the record must hold one event each time, a new run
    // has to replace the earlier record; if events piled up, the third case would find three.
    auto [ok, payload] =
        call("hybrid_preprocess", json::Value::object({{"input", input}, {"progressRunId", "r2"}}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(payload, c.expected);
    // The snapshot is dereferenced unchecked, which relies on the run having been registered
    // before resolution failed.
    auto s = *worker_progress_snapshot(state->worker_progress.get(), "r2");
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.success, false);
    EXPECT_EQ(s.error, c.expected);
    EXPECT_EQ(s.events.size(), 1u);
  }
}

TEST_F(CommandFixture, BatchRunPassesItsArgumentsAndReportsItsDispatch) {
  const fs::path out = root / "out";
  // The reply carries an additional key, extra, that the expected answer lacks: the output is read
  // into a typed record and written out again, not passed through as raw text.
  FakeWorkerScript script(
      root,
      R"({"record":")" + (root / "calls.jsonl").string() +
          R"(","steps":[{"stdout":"{\"total\":0,\"completed\":0,\"failed\":0,\"results\":[],\"extra\":1}"}]})");
  // Leaves out concurrency and processing_mode, which show up below as 1 and research_bundle. A
  // false force adds no flag, whereas a false continue_on_error is spelled out as a value.
  auto input = json::Value::object({{"session_paths", json::Value(json::Array{"a.kvd", "b.kvd"})},
                                    {"recursive", true},
                                    {"output_dir", out.string()},
                                    {"feature_profiles", json::Value(json::Array{"x"})},
                                    {"force", false},
                                    {"continue_on_error", false},
                                    {"directory", "dir"}});
  auto [ok, payload] =
      call("hybrid_batch_run", json::Value::object({{"workerPath", testing::fake_worker_path()},
                                                    {"input", input},
                                                    {"progressRunId", "b1"}}));
  ASSERT_TRUE(ok) << payload;
  EXPECT_EQ(payload, R"({"total":0,"completed":0,"failed":0,"results":[]})");
  // The directory precedes the sessions, and each session gets its own --session flag in input
  // order.
  EXPECT_EQ(json::to_string(at(script.recorded()[0], "argv")),
            json::to_string(json::Value(json::Array{testing::fake_worker_path(),
                                                    "--store-root",
                                                    out.string(),
                                                    "hybrid-batch-run",
                                                    "--out",
                                                    out.string(),
                                                    "--concurrency",
                                                    "1",
                                                    "--continue-on-error",
                                                    "false",
                                                    "--mode",
                                                    "research_bundle",
                                                    "--recursive",
                                                    "--directory",
                                                    "dir",
                                                    "--session",
                                                    "a.kvd",
                                                    "--session",
                                                    "b.kvd",
                                                    "--feature",
                                                    "x"})));
  const auto evs = events("hybrid-batch-progress");
  // Fatal on purpose, since the lines below take the first and last element, which is undefined
  // for an empty vector.
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(at(evs[0], "rawLine"),
            json::Value("[tzor-progress] stage=hybrid_batch_run status=start"));
  EXPECT_EQ(json::to_string(at(evs[0], "detail")), R"({"phase":"dispatch","source":"host"})");
  // Nothing may be emitted after completion, so a heartbeat arriving late would fail here.
  EXPECT_EQ(at(evs.back(), "status"), json::Value("complete"));
  EXPECT_EQ(worker_progress_snapshot(state->worker_progress.get(), "b1")->success, true);
}

TEST_F(CommandFixture, SessionManifestAndExportBundleRunWithoutProgress) {
  const fs::path out = root / "out";
  format_kvd::HybridSessionManifest manifest;
  manifest.session_id = "s-9";
  file("manifest.json", manifest.serialize());
  // One script serves both commands: by_argument selects the steps by the subcommand on the
  // command line. Both branches record to the same file, so the recorded list keeps the order of
  // the two calls.
  FakeWorkerScript script(
      root,
      R"({"record":")" + (root / "calls.jsonl").string() +
          R"(","by_argument":{
      "hybrid-session-manifest":{"record":")" +
          (root / "calls.jsonl").string() +
          R"(","steps":[{"stderr":"[tzor-progress] stage=x\n"},{"stdout_file":")" +
          (root / "manifest.json").string() + R"("}]},
      "hybrid-export-bundle":{"record":")" +
          (root / "calls.jsonl").string() +
          R"(","steps":[{"stderr":"Error: export bundles are not supported\n"}],"exit":2}}})");
  auto [ok, payload] =
      call("hybrid_session_manifest",
           json::Value::object({{"workerPath", testing::fake_worker_path()},
                                {"outputDir", out.string()},
                                {"input", json::Value::object({{"session_id", "s-9"}})}}));
  ASSERT_TRUE(ok) << payload;
  EXPECT_EQ(payload, json::write(manifest));
  // Input is given in its positional form here, an array holding the session id and then the
  // artifact names, while the manifest call above uses an object. The scripted exit code 2 and the
  // stderr text, including its line break, must both appear in the error.
  auto [eok, err] = call(
      "hybrid_export_bundle",
      json::Value::object({{"workerPath", testing::fake_worker_path()},
                           {"outputDir", out.string()},
                           {"input", json::Value(json::Array{"s-9", json::Array{"a", "b"}})}}));
  EXPECT_FALSE(eok);
  EXPECT_EQ(err, "worker command failed via " + testing::fake_worker_path() +
                     " (status=2): Error: export bundles are not supported\n");
  const auto calls = script.recorded();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(at(calls[0], "kind"), json::Value("either"));
  EXPECT_EQ(json::to_string(at(calls[0], "argv")),
            json::to_string(
                json::Value(json::Array{testing::fake_worker_path(), "--store-root", out.string(),
                                        "hybrid-session-manifest", "--session-id", "s-9"})));
  EXPECT_EQ(at(calls[1], "kind"), json::Value("lean"));
  EXPECT_EQ(json::to_string(at(calls[1], "argv")),
            json::to_string(json::Value(json::Array{
                testing::fake_worker_path(), "--store-root", out.string(), "hybrid-export-bundle",
                "--session-id", "s-9", "--artifact", "a", "--artifact", "b"})));
  // The manifest branch does write a progress line to stderr, so an empty sink shows that this
  // command does not forward it.
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(state->worker_progress.get().runs.empty());
}

// The reply has its keys out of order, an unknown key x and no manifest_path. The expected answer
// has the record's own field order, artifacts sorted by name and an explicit null for the absent
// path.
TEST_F(CommandFixture, AnOutsideWorkerThatAnswersAnExportBundle) {
  FakeWorkerScript script(
      root,
      R"({"record":")" + (root / "calls.jsonl").string() +
          R"(","steps":[{"stdout":"{\"artifacts\":{\"b\":\"2\",\"a\":\"1\"},\"session_id\":\"s\",\"x\":[]}"}]})");
  auto [ok, payload] = call(
      "hybrid_export_bundle",
      json::Value::object(
          {{"workerPath", testing::fake_worker_path()},
           {"outputDir", (root / "out").string()},
           {"input",
            json::Value::object({{"session_id", "s"}, {"artifact_set", json::Value::array()}})}}));
  ASSERT_TRUE(ok) << payload;
  EXPECT_EQ(payload, R"({"session_id":"s","manifest_path":null,"artifacts":{"a":"1","b":"2"}})");
  const auto calls = script.recorded();
  ASSERT_EQ(calls.size(), 1u);
  // The six are the worker path, --store-root and its folder, the subcommand, and --session-id
  // with its value.
  EXPECT_EQ(at(calls[0], "argv").as_array().size(), 6u);  // no --artifact for an empty set
}

// Arguments are checked before anything is started, so a refusal leaves neither events nor a run
// record, even where a usable progressRunId was supplied.
TEST_F(CommandFixture, RefusedArgumentsStartNothing) {
  struct Case {
    const char* name;
    const char* command;
    json::Value args;
    std::string expected;
  };
  // The second case has a bad workerPath, a bad progressRunId and no input at all; the message
  // names workerPath, which fixes the order of checking. The last case omits workerPath and still
  // gets as far as the input, so that key is optional.
  const Case cases[] = {
      {"no input", "hybrid_preprocess", json::Value::object({{"progressRunId", "x"}}),
       "invalid args `input` for command `hybrid_preprocess`: command hybrid_preprocess missing "
       "required key input"},
      {"worker path first", "hybrid_batch_run",
       json::Value::object({{"workerPath", 3}, {"progressRunId", 4}}),
       "invalid args `workerPath` for command `hybrid_batch_run`: invalid type: integer `3`, "
       "expected a string"},
      {"input record", "hybrid_batch_run",
       json::Value::object({{"input", json::Value::object()}, {"progressRunId", "x"}}),
       "invalid args `input` for command `hybrid_batch_run`: missing field `session_paths`"},
      {"manifest input", "hybrid_session_manifest",
       json::Value::object({{"outputDir", "o"}, {"input", json::Value::object()}}),
       "invalid args `input` for command `hybrid_session_manifest`: missing field `session_id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ok, payload] = call(c.command, c.args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(payload, c.expected);
  }
  // Checked once after the loop, so it covers the four cases together.
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(state->worker_progress.get().runs.empty());
}

TEST(CommandInputs, ReadTheUisArgumentValues) {
  struct Case {
    const char* name;
    const char* value;
    const char* error;  // nullptr: reads
  };
  // A wrong type is reported ahead of a missing field: with just output_dir set to 5, the integer
  // is named although session_data_path is absent. An absent mode takes the default, but an
  // explicit null is refused. In array form fields are matched by position: eight elements
  // suffice, eleven are one too many, and the 3 reported for the one-element array is not its
  // size.
  const Case preprocess[] = {
      {"empty object", "{}", "missing field `session_data_path`"},
      {"minimal",
       R"({"session_data_path":"p","output_dir":"o","feature_profiles":[],"force":true})", nullptr},
      {"mode null",
       R"({"session_data_path":"p","output_dir":"o","feature_profiles":[],"force":true,"processing_mode":null})",
       "invalid type: null, expected string or map"},
      {"mode word", R"({"processing_mode":"open-ready"})",
       "unknown variant `open-ready`, expected one of `open_ready`, `legacy_parity`, "
       "`research_bundle`, `full`"},
      {"mode object two keys", R"({"processing_mode":{"a":null,"b":null}})",
       "invalid value: map, expected map with a single key"},
      {"mode object value", R"({"processing_mode":{"full":true}})",
       "invalid type: boolean `true`, expected unit"},
      {"family", R"({"device_family_hint":"Core"})",
       "unknown variant `Core`, expected `wrist` or `core`"},
      {"byte order decides", R"({"force":"yes","output_dir":5})",
       "invalid type: string \"yes\", expected a boolean"},
      {"wrong type beats missing", R"({"output_dir":5})",
       "invalid type: integer `5`, expected a string"},
      {"null list", R"({"resolved_source_paths":null})", "invalid type: null, expected a sequence"},
      {"short array", R"(["p"])",
       "invalid length 3, expected struct HybridPreprocessInput with 10 elements"},
      {"eight elements", R"(["p",[],false,null,"o",null,[],true])", nullptr},
      {"long array", R"(["p",[],false,null,"o",null,[],true,false,"full",1])",
       "invalid length 11, expected fewer elements in array"},
      {"not a record", "7", "invalid type: integer `7`, expected struct HybridPreprocessInput"},
  };
  for (const auto& c : preprocess) {
    SCOPED_TRACE(c.name);
    auto r = read_command_input<HybridPreprocessInput>("hybrid_preprocess", *json::parse(c.value));
    if (c.error == nullptr) {
      // The error is streamed into the message only if the assertion fails, so it is not read from
      // a successful result.
      ASSERT_TRUE(r) << r.error();
      // Holds for both readable inputs because neither gives a mode: the object omits it, and the
      // eight-element array stops before the tenth position, where the long array has "full".
      EXPECT_EQ(r->processing_mode, HybridProcessingMode::research_bundle);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(),
                std::string("invalid args `input` for command `hybrid_preprocess`: ") + c.error);
    }
  }
  // 4294967296 is 2^32, one more than a u32 can hold, and is refused as a bad value. 2.0 is
  // refused as a bad type even though it is a whole number.
  const Case batch[] = {
      {"needs recursive", R"({"session_paths":[]})", "missing field `recursive`"},
      {"count too large",
       R"({"session_paths":[],"recursive":false,"output_dir":"o","feature_profiles":[],"force":false,"continue_on_error":true,"concurrency":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"count fraction", R"({"concurrency":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
  };
  for (const auto& c : batch) {
    SCOPED_TRACE(c.name);
    // The command name is just text for the message, so a short placeholder will do.
    auto r = read_command_input<HybridBatchRunInput>("b", *json::parse(c.value));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("invalid args `input` for command `b`: ") + c.error);
  }
  // A null artifact set reads as no value, which is distinct from the empty list used in the
  // export test.
  auto e = read_command_input<HybridExportBundleInput>("e", *json::parse(R"(["s",null])"));
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->artifact_set);
  // This record has a single field, so a second array element is an error and is not ignored.
  auto m = read_command_input<HybridSessionManifestInput>("m", *json::parse(R"(["a","b"])"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(),
            "invalid args `input` for command `m`: invalid length 2, expected fewer elements in "
            "array");
}

}  // namespace
}  // namespace tzor::studio::hybrid
