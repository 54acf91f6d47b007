#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <tzor/test_support/spawn_to_file.hpp>

namespace tzor::test_support {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The child's output and error both land in the file (in the order written), the added
// environment reaches it and wins over an inherited setting of the same name, a file left by an
// earlier run is replaced, and a program that is not there is refused rather than started.
TEST(SpawnToFile, OutputAndErrorGoToTheFileWithTheAddedEnvironment) {
  const fs::path out =
      fs::temp_directory_path() / ("tzor_spawn_to_file_" + std::to_string(::getpid()) + ".log");
  std::ofstream(out) << "left from an earlier run, longer than what the child writes\n";
  // Regression: the inherited setting came first in the child's environment, so it won.
  ::setenv("TZOR_SPAWN_PROBE", "inherited", 1);
  const pid_t pid =
      spawn_to_file({"/bin/sh", "-c", "echo out; echo err >&2; echo \"$TZOR_SPAWN_PROBE\""},
                    {"TZOR_SPAWN_PROBE=seen"}, out);
  ::unsetenv("TZOR_SPAWN_PROBE");
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_all(out), "out\nerr\nseen\n");
  fs::remove(out);

  EXPECT_EQ(spawn_to_file({"/nonexistent/program"}, {}, out), -1);
  fs::remove(out);
}

}  // namespace
}  // namespace tzor::test_support
