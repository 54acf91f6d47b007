#pragma once
// A child program whose standard output and error go to one file: a pipe nobody reads would
// stop a chatty child once it is full.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tzor::test_support {

// Starts argv[0] (a path; PATH is not searched) with argv, the caller's environment with
// `extra_env` (NAME=value) added over it, and its output truncated into `output`. The child's pid,
// or -1 when it could not be started; the caller reaps it.
pid_t spawn_to_file(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    const std::filesystem::path& output);

}  // namespace tzor::test_support
