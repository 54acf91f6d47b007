/*
 * Finds the PELXON jar, builds the Java command line around it and starts it as a detached
 * process. Jars named in the environment come first, then the repositories named there, then a
 * pelxon folder beside the workspace that holds the program. open_in_pelxon relies on the argument
 * order that prepare_pelxon_launch sets up.
 */
#include "hybrid/pelxon.hpp"

#include <cstdlib>

#include <tzor/base/process.hpp>
#include <tzor/base/unicode.hpp>

namespace tzor::studio::hybrid {
namespace fs = std::filesystem;
namespace {

constexpr const char* kWorkspaceMarker = "CMakeLists.txt";
constexpr const char* kSuggestedRepo = "../pelxon";

// A value that is not UTF-8 counts as not set.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !base::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The order is the preference: for /p the first try is /p/build/libs/TzoSuiteJ.jar.
void push_jar_candidates(std::vector<std::string>& out, const std::string& repo) {
  for (const char* rel : {"/build/libs/TzoSuiteJ.jar", "/Windows32/TzoSuiteJ.jar", "/TzoSuiteJ.jar",
                          "/TzoSuiteJ5.4.49b.jar"})
    out.push_back(repo + rel);
}

bool is_regular(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The nearest folder with the marker wins, `start` included. The root is its own parent, so
// without the second check the walk would never end there.
std::optional<fs::path> workspace_folder(const fs::path& start) {
  std::error_code ec;
  for (fs::path p = start; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / kWorkspaceMarker, ec)) return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// The prefixed variable wins over the plain one, and the fallback needs both unset. Trimming turns
// " 4g " into -Xmx4g.
std::string heap(const char* prefixed, const char* plain, const char* fallback) {
  auto v = env_text(prefixed);
  if (!v) v = env_text(plain);
  return std::string(base::trim(v.value_or(fallback)));
}

}  // namespace

std::expected<PelxonLaunch, std::string> prepare_pelxon_launch(
    const std::optional<std::string>& path, const fs::path& executable_dir) {
  std::vector<std::string> candidates;
  if (auto v = env_text("TZOR_PELXON_JAR")) candidates.push_back(*v);
  if (auto v = env_text("PELXON_JAR")) candidates.push_back(*v);
  const auto tzor_repo = env_text("TZOR_PELXON_REPO");
  const auto plain_repo = env_text("PELXON_REPO");
  if (tzor_repo) push_jar_candidates(candidates, *tzor_repo);
  if (plain_repo) push_jar_candidates(candidates, *plain_repo);
  // Beside the program only, never from the working folder: a folder the studio was merely
  // started in must not choose the program it runs.
  if (!executable_dir.empty()) {
    if (auto ws = workspace_folder(executable_dir)) {
      // A workspace /w/tzor leads to /w/pelxon; one at the root has no folder beside it.
      if (ws->has_parent_path() && ws->parent_path() != *ws)
        push_jar_candidates(candidates, (ws->parent_path() / "pelxon").native());
    }
  }
  std::optional<std::string> jar;
  for (const auto& c : candidates) {
    if (is_regular(c)) {
      jar = c;
      break;
    }
  }
  if (!jar)
    return std::unexpected(std::string("could not find PELXON TzoSuiteJ.jar; build ") +
                           kSuggestedRepo + " or set TZOR_PELXON_REPO/TZOR_PELXON_JAR");

  std::string java = "java";
  if (auto home = env_text("JAVA_HOME"); home && is_regular(*home + "/bin/java"))
    java = *home + "/bin/java";

  PelxonLaunch launch;
  // Three steps up from the jar: /r/pelxon/build/libs/TzoSuiteJ.jar gives /r/pelxon. A path too
  // short for that, such as a bare file name, falls back to the repository variables and then to
  // ".".
  fs::path ancestor(*jar);
  bool enough = true;
  for (int i = 0; i < 3 && enough; ++i) {
    const fs::path up = ancestor.parent_path();
    enough = !up.empty() && up != ancestor;
    ancestor = up;
  }
  if (enough)
    launch.working_dir = ancestor.native();
  else
    launch.working_dir = tzor_repo ? *tzor_repo : plain_repo ? *plain_repo : ".";

  // The jar must stay at index 7, where open_in_pelxon reads it for its error text.
  launch.argv = {java,
                 "--enable-preview",
                 "-Xms" + heap("TZOR_PELXON_XMS", "PELXON_XMS", "256m"),
                 "-Xmx" + heap("TZOR_PELXON_XMX", "PELXON_XMX", "3g"),
                 "--add-opens=java.desktop/java.awt=ALL-UNNAMED",
                 "--add-opens=java.desktop/sun.awt=ALL-UNNAMED",
                 "-jar",
                 *jar};
  // A missing or blank path starts the viewer without a file; any other must name a regular file.
  if (path) {
    const std::string trimmed(base::trim(*path));
    if (!trimmed.empty()) {
      if (!is_regular(trimmed)) return std::unexpected("PELXON file does not exist: " + trimmed);
      launch.argv.push_back(trimmed);
    }
  }
  return launch;
}

std::expected<void, std::string> open_in_pelxon(const std::optional<std::string>& path,
                                                const fs::path& executable_dir) {
  auto launch = prepare_pelxon_launch(path, executable_dir);
  if (!launch) return std::unexpected(launch.error());
  if (auto r = base::spawn_detached(launch->argv, launch->working_dir); !r)
    return std::unexpected("failed to launch PELXON from " + launch->argv[7] + ": " + r.error());
  return {};
}

}  // namespace tzor::studio::hybrid
