#pragma once
// What the HTTP module (libtzor_studio_http.so, the desktop's only libcurl user) hands the
// program: one table of entry points, found by a plain C name. The program opens the module on
// its first HTTP exchange or URL parse, so a start that makes none loads no libcurl nor the
// libraries under it. The module carries its own copy of what it uses and needs nothing from
// the program, so every program of the tree (tests too) opens the same file beside itself.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace tzor::studio {

// Raised whenever the table or the records it passes change shape; a module from another build
// is refused rather than called.
inline constexpr int kHttpModuleAbi = 1;

struct HttpModuleTable {
  int abi;
  std::size_t request_size, response_size, failure_size, url_parts_size;
  std::expected<HttpResponse, HttpFailure> (*exchange)(const HttpRequest& request);
  std::expected<std::string, std::string> (*url_normalised)(std::string_view text);
  std::expected<std::string, std::string> (*url_resolved)(std::string_view base,
                                                          std::string_view reference);
  std::expected<HttpUrlParts, std::string> (*url_parts)(std::string_view url);
};

}  // namespace tzor::studio

extern "C" const tzor::studio::HttpModuleTable* tzor_studio_http_module();
