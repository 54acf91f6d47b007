/*
 * Declares the path, page and header helpers behind the UI routes; they work on plain strings and
 * paths, not on the server's state.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api_server/http.hpp"

namespace tzor::ops_runtime::api {

std::optional<std::filesystem::path> find_spa_dist_dir_from(
    const std::string& configured, const std::optional<std::filesystem::path>& exe);
bool spa_shell_exists(const std::filesystem::path& folder);
// None means refuse the request; an empty string means the root.
std::optional<std::string> spa_path_to_file(std::string_view path);
std::string spa_page_for_path(std::string_view path);
std::string inject_base_href(std::string text);
std::string content_type_for(const std::filesystem::path& file);
std::string cache_policy_for(const std::filesystem::path& file);

}  // namespace tzor::ops_runtime::api
