#pragma once
// Session folder names and the choice of batch paths.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tzor::api::pipeline {

// One '_' per Unicode scalar that is not an ASCII letter, digit or '-': "größe" gives "gr__e".
std::string sanitize_identifier(std::string_view id);

// The trimmed path, or none when it is blank or any folder or file name in it begins with '.'.
// Both '/' and '\' separate, and a leading "X:" is a drive, so Windows paths judge the same here.
std::optional<std::string> visible_path_string(std::string_view path);
std::vector<std::string> collect_visible_paths(const std::vector<std::string>& paths);

std::vector<std::pair<std::size_t, std::string>> enumerate_batch_sessions(
    std::vector<std::string> paths);

}  // namespace tzor::api::pipeline
