// libcurl opened on first use. Linked at build time it brings some thirty shared libraries (TLS,
// Kerberos, LDAP, SSH, IDN, ...) that the loader maps and relocates at every start, about two
// thirds of a headless start's time before main, for a client that only a few commands use.
// The program keeps calling the documented C functions; the ones it uses are defined here and
// forward to the library, which is opened once, the first time any of them is called.
//
// Without the library every call fails the way libcurl reports a failure (a null handle, a
// failing code), so each caller's own error path answers.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_strerror) url_strerror = nullptr;
  bool complete = false;
};

template <class F>
void find(void* lib, F& slot, const char* name, bool& complete) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  complete = complete && slot != nullptr;
}

// Opened once and never closed: handles made through it live as long as their owners.
const Curl& curl() {
  static const Curl loaded = [] {
    Curl c;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return c;
    bool ok = true;
    find(lib, c.global_init, "curl_global_init", ok);
    find(lib, c.easy_init, "curl_easy_init", ok);
    find(lib, c.easy_setopt, "curl_easy_setopt", ok);
    find(lib, c.easy_perform, "curl_easy_perform", ok);
    find(lib, c.easy_cleanup, "curl_easy_cleanup", ok);
    find(lib, c.easy_getinfo, "curl_easy_getinfo", ok);
    find(lib, c.easy_strerror, "curl_easy_strerror", ok);
    find(lib, c.slist_append, "curl_slist_append", ok);
    find(lib, c.slist_free_all, "curl_slist_free_all", ok);
    find(lib, c.free, "curl_free", ok);
    find(lib, c.url, "curl_url", ok);
    find(lib, c.url_cleanup, "curl_url_cleanup", ok);
    find(lib, c.url_get, "curl_url_get", ok);
    find(lib, c.url_set, "curl_url_set", ok);
    find(lib, c.url_strerror, "curl_url_strerror", ok);
    // A library lacking one of them is treated as absent: no half-working client.
    if (!ok) c = Curl{};
    c.complete = ok;
    return c;
  }();
  return loaded;
}

constexpr const char* kMissing = "libcurl (libcurl.so.4) could not be loaded";

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl& c = curl();
  return c.complete ? c.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const Curl& c = curl();
  return c.complete ? c.easy_init() : nullptr;
}

// The option number tells the argument's type, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Curl& c = curl();
  if (!c.complete) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  const int o = static_cast<int>(option);
  if (o < CURLOPTTYPE_OBJECTPOINT)
    rc = c.easy_setopt(handle, option, va_arg(ap, long));
  else if (o < CURLOPTTYPE_FUNCTIONPOINT)
    rc = c.easy_setopt(handle, option, va_arg(ap, void*));
  else if (o < CURLOPTTYPE_OFF_T)
    rc = c.easy_setopt(handle, option, va_arg(ap, void (*)()));
  else if (o < CURLOPTTYPE_BLOB)
    rc = c.easy_setopt(handle, option, va_arg(ap, curl_off_t));
  else
    rc = c.easy_setopt(handle, option, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
  const Curl& c = curl();
  return c.complete ? c.easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  const Curl& c = curl();
  if (c.complete) c.easy_cleanup(handle);
}

// Every information item is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Curl& c = curl();
  if (!c.complete) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return c.easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl& c = curl();
  return c.complete ? c.easy_strerror(code) : kMissing;
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  const Curl& c = curl();
  return c.complete ? c.slist_append(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const Curl& c = curl();
  if (c.complete) c.slist_free_all(list);
}

void curl_free(void* p) {
  const Curl& c = curl();
  if (c.complete) c.free(p);
}

CURLU* curl_url(void) {
  const Curl& c = curl();
  return c.complete ? c.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  const Curl& c = curl();
  if (c.complete) c.url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const Curl& c = curl();
  return c.complete ? c.url_get(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const Curl& c = curl();
  return c.complete ? c.url_set(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

const char* curl_url_strerror(CURLUcode code) {
  const Curl& c = curl();
  return c.complete ? c.url_strerror(code) : kMissing;
}

}  // extern "C"
