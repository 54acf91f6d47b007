/*
 * Forwards HTTP exchanges and URL parsing to a table of functions in a separately loaded module.
 * The calls share one lazily loaded module state, and each checks its table before calling through
 * it. When loading failed, the stored text becomes the error of every such call, so callers need
 * no separate check first.
 */
#include "platform/http_client.hpp"

#include <utility>

#include <tzor/base/text.hpp>

#include "platform/http_module.hpp"
#include "platform/program_module.hpp"

#ifndef TZOR_HTTP_MODULE_FILE
#error "TZOR_HTTP_MODULE_FILE names the HTTP module's file"
#endif

namespace tzor::studio {
namespace {

// Either table is set and failure is empty, or table is null and failure says why.
struct Module {
  const HttpModuleTable* table = nullptr;
  std::string failure;
};

// Opened on first use and never closed: a request may still run on another thread when the
// program ends.
const Module& module() {
  // A static local is initialised once even when threads race here. A failed load is kept too, so
  // it is not retried.
  static const Module loaded = [] {
    Module m;
    const std::string prefix = "the HTTP module could not be loaded: ";
    auto entry = open_program_module(TZOR_HTTP_MODULE_FILE, "tzor_studio_http_module");
    if (!entry) {
      m.failure = prefix + entry.error();
      return m;
    }
    using Entry = const HttpModuleTable* (*)();
    const HttpModuleTable* t = reinterpret_cast<Entry>(*entry)();
    // The null test must come before the fields are read. The sizes catch a changed record whose
    // ABI number was not raised, since these records cross the boundary as C++ objects.
    if (t == nullptr || t->abi != kHttpModuleAbi || t->request_size != sizeof(HttpRequest) ||
        t->response_size != sizeof(HttpResponse) || t->failure_size != sizeof(HttpFailure) ||
        t->url_parts_size != sizeof(HttpUrlParts))
      m.failure = prefix + TZOR_HTTP_MODULE_FILE + " belongs to another build";
    else
      m.table = t;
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
