#include "live_ops/http_client.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include <tzor/base/text.hpp>

#include "live_ops/http_module.hpp"

#ifndef TZOR_HTTP_MODULE_FILE
#error "TZOR_HTTP_MODULE_FILE names the HTTP module's file"
#endif

namespace tzor::studio {
namespace {

struct Module {
  const HttpModuleTable* table = nullptr;
  std::string failure;
};

// Opened beside the program once, on first use, and never closed: a request may still run on
// another thread when the program ends.
const Module& module() {
  static const Module loaded = [] {
    Module m;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto path = (ec ? std::filesystem::path(".") : exe.parent_path()) / TZOR_HTTP_MODULE_FILE;
    const std::string prefix = "the HTTP module could not be loaded: ";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      m.failure = prefix + (why ? why : path.string());
      return m;
    }
    using Entry = const HttpModuleTable* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, "tzor_studio_http_module"));
    const HttpModuleTable* t = entry ? entry() : nullptr;
    if (t == nullptr) {
      m.failure = prefix + path.string() + ": the module lacks its entry point";
    } else if (t->abi != kHttpModuleAbi || t->request_size != sizeof(HttpRequest) ||
               t->response_size != sizeof(HttpResponse) || t->failure_size != sizeof(HttpFailure) ||
               t->url_parts_size != sizeof(HttpUrlParts)) {
      m.failure = prefix + path.string() + ": the module belongs to another build";
    } else {
      m.table = t;
    }
    return m;
  }();
  return loaded;
}

}  // namespace

std::optional<std::string> unavailable_http_client() {
  if (module().table != nullptr) return std::nullopt;
  return module().failure;
}

std::expected<HttpResponse, HttpFailure> http_request(const HttpRequest& request) {
  // Schemes are case-insensitive ("HTTP://" is http).
  const auto scheme_is = [&](std::string_view prefix) {
    return request.url.size() >= prefix.size() &&
           base::iequals_ascii(std::string_view(request.url).substr(0, prefix.size()), prefix);
  };
  if (!scheme_is("http://") && !(request.allow_https && scheme_is("https://")))
    return std::unexpected(HttpFailure{HttpStage::Build, "unsupported URL " + request.url});
  const Module& m = module();
  if (m.table == nullptr) return std::unexpected(HttpFailure{HttpStage::Build, m.failure});
  return m.table->exchange(request);
}

std::expected<std::string, std::string> http_url_normalised(std::string_view text) {
  const Module& m = module();
  if (m.table == nullptr) return std::unexpected(m.failure);
  return m.table->url_normalised(text);
}

std::expected<std::string, std::string> http_url_resolved(std::string_view base,
                                                          std::string_view reference) {
  const Module& m = module();
  if (m.table == nullptr) return std::unexpected(m.failure);
  return m.table->url_resolved(base, reference);
}

std::expected<HttpUrlParts, std::string> http_url_parts(std::string_view url) {
  const Module& m = module();
  if (m.table == nullptr) return std::unexpected(m.failure);
  return m.table->url_parts(url);
}

}  // namespace tzor::studio
