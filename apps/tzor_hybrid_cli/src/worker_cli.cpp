/*
 * Turns an argument list into one run of the hybrid pipeline and prints its single result. The
 * command line is first parsed into either a command or a ready-made ending with its text, stream
 * and status; an ending is printed before any pipeline state is created. For a command, the state
 * gets its bundle stages, the family and mode words are translated, and the matching pipeline call
 * is made. Results go to standard output with status 0, run errors to standard error with 1, and
 * failed output ends the process with 101.
 */
#include "worker_cli.hpp"
#include "tzor/api/bundle/plain_writer.hpp"
#include "tzor/api/managed/managed_writer.hpp"
#include "tzor/api/managed/real_steps.hpp"

#include <malloc.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdlib>
#include <set>

#include "tzor/api/pipeline/batch.hpp"
#include "tzor/api/pipeline/preprocess.hpp"
#include "tzor/api/pipeline/session_folder.hpp"
#include "tzor/api/run_log.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::hybrid_cli {

using format_kvd::DeviceFamily;
using format_kvd::HybridProcessingMode;

namespace {

// Only the bytes A to Z change, whatever the locale, so multi-byte UTF-8 text passes through
// unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Paths become their display text; nothing is resolved or checked here.
std::string display(const std::string& p) {
  return base::lossy_utf8(p);
}

constexpr const char* kPreprocess = "hybrid-preprocess";
constexpr const char* kBatch = "hybrid-batch-run";
constexpr const char* kManifest = "hybrid-session-manifest";

std::string usage_line(const ProgramTexts& t, std::string_view sub) {
  if (sub.empty()) return "Usage: " + std::string(t.command_name) + " [OPTIONS] <COMMAND>";
  return "Usage: " + std::string(t.command_name) + " " + std::string(sub) + " [OPTIONS]";
}

ParseExit usage_error(const ProgramTexts& t, std::string_view sub, std::string_view message) {
  return ParseExit{2, false,
                   "error: " + std::string(message) + "\n\n" + usage_line(t, sub) +
                       "\n\nFor more information, try '--help'.\n"};
}

// Options that may be given once only, and the value rules CLI11 leaves open.
CLI::Option* once(CLI::Option* o) {
  // With Throw a second occurrence is a parse error, for flags as well: "--force --force" ends
  // with status 2.
  return o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}
CLI::Option* repeatable(CLI::Option* o) {
  // A vector option could otherwise also swallow the words after its first value; here each
  // occurrence takes one value, and TakeAll gathers them in the order given.
  return o->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// CLI11 stores references to these members and writes the parsed values through them, so a
// Definition has to stay where it was built and outlive its parse. Values that need a further step
// land in the loose strings and are carried into the inputs by parse_command_line.
struct Definition {
  CLI::App app;
  // An absent option leaves its member untouched, so these initial values are the real defaults.
  // default_str only sets the text shown in the help and has to be kept equal by hand.
  std::string store_root = "./.tzor_store";
  PreprocessCommand pre;
  BatchCommand batch;
  ManifestCommand manifest;
  std::string sidecar, family_pre, family_batch, directory, concurrency = "1",
                                                            continue_on_error = "true";
  bool no_features = false;
  std::vector<std::string> help_target;
  CLI::App* pre_cmd = nullptr;
  CLI::App* batch_cmd = nullptr;
  CLI::App* manifest_cmd = nullptr;
  CLI::App* help_cmd = nullptr;
  // count() on these tells whether the option was given at all, which the bound string alone
  // cannot show.
  CLI::Option* sidecar_opt = nullptr;
  CLI::Option* family_pre_opt = nullptr;
  CLI::Option* family_batch_opt = nullptr;
  CLI::Option* directory_opt = nullptr;

  explicit Definition(const ProgramTexts& t)
      : app(std::string(t.about), std::string(t.command_name)) {
    app.require_subcommand(1, 1);
    // Options are not handed up to the program level: --store-root has to come before the
    // subcommand and is an error after it.
    app.fallthrough(false);
    app.allow_windows_style_options(false);
    once(app.add_option("--store-root", store_root,
                        "folder of the session folders hybrid-session-manifest reads")
             ->type_name("STORE_ROOT")
             ->default_str("./.tzor_store"));

    pre_cmd =
        app.add_subcommand(kPreprocess, "Turn one recording into its session folder and bundle");
    auto& p = pre.input;
    once(pre_cmd->add_option("--session", p.session_data_path, "the recording (.kvd) to process")
             ->type_name("SESSION")
             ->required());
    once(pre_cmd->add_option("--out", p.output_dir, "folder that holds the session folders")
             ->type_name("OUT")
             ->required());
    sidecar_opt =
        once(pre_cmd->add_option("--sidecar", sidecar, "the recording's sidecar JSON file")
                 ->type_name("SIDECAR"));
    family_pre_opt =
        once(pre_cmd
                 ->add_option("--family", family_pre,
                              "core or wrist (also ecg, eda); read from the records when absent")
                 ->type_name("FAMILY"));
    repeatable(pre_cmd
                   ->add_option("--resolved-source", p.resolved_source_paths,
                                "a part of the recording, read in the order given (repeatable)")
                   ->type_name("RESOLVED_SOURCES"));
    once(pre_cmd->add_flag("--merge-used", p.merge_used,
                           "record that the parts were merged into one session"));
    repeatable(pre_cmd
                   ->add_option("--feature", p.feature_profiles,
                                "a feature profile recorded in the manifest (repeatable)")
                   ->type_name("FEATURES"));
    // Only noted here; parse_command_line clears the list after the parse, so the flag wins over
    // --feature in either order.
    once(pre_cmd->add_flag("--no-features", no_features, "drop every --feature"));
    once(pre_cmd->add_flag("--force", p.force, "process again even when the cache could answer"));
    // The word stays unchecked at this stage: an unknown mode is a run error with status 1, found
    // by worker_main, not a usage error.
    once(pre_cmd
             ->add_option("--mode", pre.mode,
                          "processing mode: open_ready, legacy_parity, research_bundle or full")
             ->type_name("MODE")
             ->default_str("legacy_parity"));
    once(pre_cmd->add_flag("--pelxon-open", p.emit_pelxon_open_bundle,
                           "write the open bundle (pelxon_open/) in research_bundle mode too"));
    once(pre_cmd->add_flag("--verbose-progress", pre.verbose_progress,
                           "write progress lines on standard error"));

    batch_cmd =
        app.add_subcommand(kBatch, "Process many recordings, each as hybrid-preprocess would");
    auto& b = batch.input;
    once(batch_cmd->add_option("--out", b.output_dir, "folder that holds the session folders")
             ->type_name("OUT")
             ->required());
    directory_opt =
        once(batch_cmd->add_option("--directory", directory, "folder to search for recordings")
                 ->type_name("DIRECTORY"));
    repeatable(
        batch_cmd->add_option("--session", b.session_paths, "a recording to process (repeatable)")
            ->type_name("SESSIONS"));
    once(batch_cmd->add_flag("--recursive", b.recursive,
                             "search the folders below --directory too"));
    family_batch_opt =
        once(batch_cmd
                 ->add_option("--family", family_batch,
                              "device family of every recording: core (ecg) or wrist (eda)")
                 ->type_name("FAMILY"));
    repeatable(batch_cmd
                   ->add_option("--feature", b.feature_profiles,
                                "a feature profile recorded in each manifest (repeatable)")
                   ->type_name("FEATURES"));
    once(batch_cmd
             ->add_option("--mode", batch.mode,
                          "processing mode: open_ready, legacy_parity, research_bundle or full")
             ->type_name("MODE")
             ->default_str("research_bundle"));
    once(batch_cmd->add_flag("--force", b.force, "process again even when the cache could answer"));
    once(
        batch_cmd->add_option("--concurrency", concurrency, "recordings processed at the same time")
            ->type_name("CONCURRENCY")
            ->default_str("1")
            ->check(CLI::Validator(
                [](std::string& v) -> std::string {
                  std::uint32_t n = 0;
                  // from_chars takes no sign or leading blank and reports overflow: "-1" and
                  // "4294967296" set ec, while "4x" parses as 4 but leaves end short of the text's
                  // end. "0" passes.
                  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
                  if (v.empty() || ec != std::errc() || end != v.data() + v.size())
                    return "invalid value '" + v + "' for '--concurrency <CONCURRENCY>': " +
                           "expected an unsigned 32-bit integer";
                  return {};
                },
                "u32", "")));
    once(batch_cmd
             ->add_option("--continue-on-error", continue_on_error,
                          "true: go on after a failed recording; false: stop at the first")
             ->type_name("CONTINUE_ON_ERROR")
             ->default_str("true")
             ->check(CLI::Validator(
                 [](std::string& v) -> std::string {
                   // The spelling has to match exactly, so "FALSE" is refused. An empty return
                   // accepts the value; other text makes CLI11 reject it.
                   if (v == "true" || v == "false") return {};
                   return "invalid value '" + v +
                          "' for '--continue-on-error <CONTINUE_ON_ERROR>': possible values: "
                          "true, false";
                 },
                 "bool", "")));
    once(batch_cmd->add_flag("--verbose-progress", batch.verbose_progress,
                             "write progress lines on standard error"));

    manifest_cmd = app.add_subcommand(kManifest, "Print the stored manifest of one session");
    once(manifest_cmd
             ->add_option("--session-id", manifest.input.session_id,
                          "the session's id (its folder name under --store-root)")
             ->type_name("SESSION_ID")
             ->required());

    help_cmd = app.add_subcommand("help", "Print this message or the help of the given subcommand");
    help_cmd->add_option("command", help_target)->expected(0, 1);
  }
};

bool is_known_subcommand(std::string_view s) {
  return s == kPreprocess || s == kBatch || s == kManifest || s == "help";
}

// CLI11 reports an unknown word as a stray argument; the worker names it as a subcommand.
std::optional<std::string> unknown_subcommand(int argc, const char* const* argv) {
  // The walk stops at the first word that is neither an option nor the value of --store-root. For
  // "--store-root x hybrid-foo" it skips x and returns hybrid-foo; a known command gives nullopt,
  // and the words after it are left to CLI11.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Only the two-word form needs this skip; "--store-root=x" is a single word starting with "-"
    // and is passed over below.
    if (a == "--store-root") {
      ++i;
      continue;
    }
    if (a.starts_with("-")) continue;
    if (is_known_subcommand(a)) return std::nullopt;
    return std::string(a);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<DeviceFamily>, api::WorkerError> parse_device_family(
    const std::optional<std::string>& word) {
  if (!word) return std::optional<DeviceFamily>();
  const std::string w = ascii_lower(*word);
  if (w == "eda" || w == "wrist") return DeviceFamily::wrist;
  if (w == "ecg" || w == "core") return DeviceFamily::core;
  // The original text, not the lower-cased copy, goes into the message, so "CORE " shows its
  // capitals and its trailing blank.
  return std::unexpected(api::WorkerError::plain("unsupported family: " + *word));
}

std::expected<HybridProcessingMode, api::WorkerError> parse_processing_mode(std::string_view word) {
  // Trimming comes first here, unlike for the family word, and the error below shows the
  // normalised text: " OPEN-X " is reported as "open-x".
  const std::string w = ascii_lower(base::trim(word));
  if (w == "open_ready" || w == "open-ready") return HybridProcessingMode::open_ready;
  if (w == "legacy_parity" || w == "legacy-parity") return HybridProcessingMode::legacy_parity;
  if (w == "research_bundle" || w == "research-bundle")
    return HybridProcessingMode::research_bundle;
  if (w == "full") return HybridProcessingMode::full;
  return std::unexpected(api::WorkerError::plain("unsupported processing mode: " + w));
}

// Gives a ParsedCommand for a run or a ParseExit for help and usage errors, and prints nothing
// itself; worker_main does that. The unknown-word check has to precede the CLI11 parse, whose
// exception would otherwise decide the message. Family and mode leave here as plain words.
std::variant<ParsedCommand, ParseExit> parse_command_line(const ProgramTexts& t, int argc,
                                                          const char* const* argv) {
  Definition d(t);
  // A call with no arguments gets the full help text but counts as an error: status 2, on standard
  // error.
  if (argc <= 1) return ParseExit{2, false, d.app.help()};
  if (auto name = unknown_subcommand(argc, argv))
    return usage_error(t, "", "unrecognized subcommand '" + *name + "'");
  // CLI11 answers help for its parsed "help" subcommand with that subcommand's own text; the
  // worker's help names the program or the subcommand asked about.
  const auto fresh_help = [&](std::string_view sub) {
    // Nothing has been parsed on this second Definition, so its app.help() is the program's own
    // text. An empty sub matches no name and falls through to it.
    Definition fresh(t);
    for (CLI::App* s : {fresh.pre_cmd, fresh.batch_cmd, fresh.manifest_cmd})
      if (s->get_name() == sub) return s->help();
    return fresh.app.help();
  };
  try {
    d.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    for (CLI::App* sub : {d.pre_cmd, d.batch_cmd, d.manifest_cmd})
      if (sub->parsed()) return ParseExit{0, true, sub->help()};
    return ParseExit{0, true, d.app.help()};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{0, true, d.app.help()};
  } catch (const CLI::ParseError& e) {
    // The two help exceptions derive from ParseError as well, so this handler has to stay behind
    // theirs. The subcommand found here only selects the usage line; it stays empty when the
    // failure lies at the top level.
    std::string sub;
    for (CLI::App* s : {d.pre_cmd, d.batch_cmd, d.manifest_cmd})
      if (s->parsed()) sub = s->get_name();
    std::string what = e.what();
    // RequiredError also covers missing options such as --out, whose text is kept; only the one
    // about a subcommand is replaced by a fixed sentence.
    if (e.get_name() == "RequiredError" && what.find("subcommand") != std::string::npos)
      what = "a subcommand is required";
    return usage_error(t, sub, what);
  }
  if (d.help_cmd->parsed()) {
    if (!d.help_target.empty()) {
      const std::string& name = d.help_target.front();
      if (name != kPreprocess && name != kBatch && name != kManifest)
        return usage_error(t, "help", "unrecognized subcommand '" + name + "'");
      return ParseExit{0, true, fresh_help(name)};
    }
    return ParseExit{0, true, fresh_help("")};
  }

  ParsedCommand out;
  out.store_root = d.store_root;
  if (d.pre_cmd->parsed()) {
    PreprocessCommand c = d.pre;
    auto& in = c.input;
    if (d.no_features) in.feature_profiles.clear();
    in.session_data_path = display(in.session_data_path);
    for (auto& s : in.resolved_source_paths) s = display(s);
    if (d.sidecar_opt->count() > 0) in.session_sidecar_json = display(d.sidecar);
    in.output_dir = display(in.output_dir);
    if (d.family_pre_opt->count() > 0) c.family = d.family_pre;
    out.command = std::move(c);
  } else if (d.batch_cmd->parsed()) {
    BatchCommand c = d.batch;
    auto& in = c.input;
    for (auto& s : in.session_paths) s = display(s);
    if (d.directory_opt->count() > 0) in.directory = display(d.directory);
    in.output_dir = display(in.output_dir);
    if (d.family_batch_opt->count() > 0) c.family = d.family_batch;
    std::uint32_t n = 1;
    // The validator has already accepted a given text, and an absent option leaves "1", so the
    // conversion cannot fail here.
    std::from_chars(d.concurrency.data(), d.concurrency.data() + d.concurrency.size(), n);
    in.concurrency = n;
    in.continue_on_error = d.continue_on_error == "true";
    out.command = std::move(c);
  } else {
    // Reached only for the manifest command: the help case has returned above, and the parse
    // demands one subcommand. The session id is passed on exactly as given.
    out.command = d.manifest;
  }
  return out;
}

void install_open_bundle_stages(api::pipeline::PipelineState& state) {
  // The analyses in this worker over the stand-ins, which answer the rest with their empty forms.
  state.open_bundle_stages = api::pipeline::stand_in_open_bundle_stages();
  state.open_bundle_stages.plain = api::bundle::run_open_bundle_stage;
  state.open_bundle_stages.managed =
      api::managed::managed_open_bundle_stage(api::managed::real_managed_analysis_steps());
}

namespace {

// write goes straight to the descriptor, past the stdio buffers, and _Exit need not flush them or
// run destructors, so the end does not depend on the stream that failed.
[[noreturn]] void abnormal_end(std::string_view line) {
  std::string text(line);
  text += '\n';
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, text.data(), text.size());
  std::_Exit(101);
}

void write_all(std::FILE* f, std::string_view text) {
  // fwrite may only fill the buffer and report success on a full disk; the flush forces the data
  // out, so the failure is seen while the status can still become 101.
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0)
    abnormal_end(f == stdout ? "failed printing to stdout" : "failed printing to stderr");
}

// A run decodes into many small records and frees them while large buffers come and go, on
// several threads at once in a batch. With the allocator's defaults that costs a sweep of every
// freed small block at each large request (a quarter of a batch's time), and each thread's
// heap grows page by page, every step a call that takes the whole address space's lock and stalls
// the other threads' page faults. Small blocks freed straight to the ordinary bins and heaps
// grown in 64 MiB steps remove both; the bytes each run produces do not change.
void tune_allocator() {
#ifdef __GLIBC__
  ::mallopt(M_MXFAST, 0);
  ::mallopt(M_TOP_PAD, 64 << 20);
#endif
}

// Once a batch's last session is taken, nothing later will reuse what a thread frees: the
// allocator's default pad lets each thread's heaps shrink as its last session ends, on that
// thread. Kept to the end instead, eight threads' heaps (a gigabyte or more) were unmapped by
// the exiting process on one thread, a fifth of an eight-thread batch's time.
void give_back_freed_memory() {
#ifdef __GLIBC__
  ::mallopt(M_TOP_PAD, 128 << 10);
#endif
}

void verbose_progress_on() {
  // The last argument, 1, replaces a value already in the environment. worker_main calls this
  // before it starts the pipeline run.
  if (::setenv("TZOR_VERBOSE_PROGRESS", "1", 1) != 0)
    abnormal_end("failed to set TZOR_VERBOSE_PROGRESS");
}

template <class T>
int print_result(const std::expected<T, api::WorkerError>& r) {
  if (!r) {
    write_all(stderr, api::error_report(r.error()));
    return 1;
  }
  write_all(stdout, r->serialize() + "\n");
  return 0;
}

}  // namespace

int worker_main(const ProgramTexts& texts, int argc, const char* const* argv) {
  // Comes first so that the settings hold for the allocations of the parse, the state and the run.
  tune_allocator();
  auto parsed = parse_command_line(texts, argc, argv);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    write_all(exit->to_stdout ? stdout : stderr, exit->text);
    return exit->status;
  }
  auto& cmd = std::get<ParsedCommand>(parsed);
  auto state = api::pipeline::create_api_state(cmd.store_root, "tzor_hybrid_cli");
  const auto run_log = api::install_run_log_sink();
  install_open_bundle_stages(*state);
  state->batch_queue_drained = give_back_freed_memory;
  const auto report = [](const api::WorkerError& e) {
    write_all(stderr, api::error_report(e));
    return 1;
  };
  if (auto* pre = std::get_if<PreprocessCommand>(&cmd.command)) {
    if (pre->verbose_progress) verbose_progress_on();
    // The order decides the message when both words are wrong: "--family x --mode y" reports only
    // the family.
    auto family = parse_device_family(pre->family);
    if (!family) return report(family.error());
    auto mode = parse_processing_mode(pre->mode);
    if (!mode) return report(mode.error());
    pre->input.device_family_hint = *family;
    pre->input.processing_mode = *mode;
    return print_result(api::pipeline::run_hybrid_preprocess(*state, std::move(pre->input)));
  }
  if (auto* batch = std::get_if<BatchCommand>(&cmd.command)) {
    if (batch->verbose_progress) verbose_progress_on();
    auto family = parse_device_family(batch->family);
    if (!family) return report(family.error());
    auto mode = parse_processing_mode(batch->mode);
    if (!mode) return report(mode.error());
    // One hint and one mode serve the whole batch. Failed recordings are entries in the printed
    // document, and the status stays 0 as long as run_hybrid_batch returns a document.
    batch->input.device_family_hint = *family;
    batch->input.processing_mode = *mode;
    return print_result(api::pipeline::run_hybrid_batch(*state, std::move(batch->input)));
  }
  // Neither family nor mode applies here, and std::get cannot miss: the other two alternatives
  // have returned above.
  const auto& manifest = std::get<ManifestCommand>(cmd.command);
  return print_result(api::pipeline::read_hybrid_session_manifest(*state, manifest.input));
}

}  // namespace tzor::hybrid_cli
