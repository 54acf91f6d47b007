/*
 * Links the page's script to the program's commands and events, and decides which pages may use
 * that link. bridge_script gives the page its half; each message it posts goes to
 * handle_bridge_message, which checks the origin, answers the event subscriptions itself and
 * passes other commands to the context's invoke function. Subscriptions records which window wants
 * which event, and dispatch_script makes the call that delivers one. The same origin test also
 * decides on navigation and blob downloads.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <tzor/base/text.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"

namespace tzor::studio {
namespace {

// The page's half. The first line makes a second run on the same page do nothing. Bytes travel as
// base64, built 0x8000 at a time because one apply call can take only so many arguments. A
// callback is stored only after the host has accepted the listen, and the host hears unlisten only
// when the event's last callback goes. An exception in one callback is thrown again from a timer,
// so the others still run.
constexpr std::string_view kScript = R"JS((function () {
  if (window.__tzorBridge) return;
  var label = __LABEL__;
  var listeners = new Map();
  var nextId = 1;
  function post(message) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.tzor) return Promise.reject(new Error("desktop bridge unavailable"));
    return handlers.tzor.postMessage(message);
  }
  function toBase64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }
  function invoke(cmd, args) {
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      var view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return post({ cmd: String(cmd), bytes: toBase64(view) });
    }
    return post({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
  }
  function listen(event, callback) {
    return invoke("platform:event.listen", { event: String(event) }).then(function () {
      var id = nextId++;
      var set = listeners.get(event);
      if (!set) { set = new Map(); listeners.set(event, set); }
      set.set(id, callback);
      return function unlisten() {
        var current = listeners.get(event);
        if (!current || !current.delete(id)) return;
        if (current.size === 0) {
          listeners.delete(event);
          invoke("platform:event.unlisten", { event: String(event) }).catch(function () {});
        }
      };
    });
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (cb) {
      try { cb({ event: event, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  Object.defineProperty(window, "__tzorBridge", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      windowLabel: label,
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: label }) }),
      __dispatch: dispatch
    }),
    writable: false,
    configurable: false
  });
})();
)JS";

// Lowers only `s`, so the prefix must be given in lower case: "BLOB:x" matches "blob:".
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// The label goes in through JSON escaping, so a quote in it cannot end the script's string early.
std::string bridge_script(std::string_view window_label) {
  std::string label;
  json::append_escaped(label, window_label);
  std::string s(kScript);
  auto at = s.find("__LABEL__");
  // 9 is the length of the __LABEL__ mark. Only its first occurrence is replaced, and a script
  // without it would make replace throw.
  s.replace(at, 9, label);
  return s;
}

std::string origin_of(std::string_view uri) {
  auto colon = uri.find("://");
  if (colon == std::string_view::npos) return {};
  auto rest = uri.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = end == std::string_view::npos ? rest : rest.substr(0, end);
  // Credentials in the address must not make a foreign host look like ours.
  if (authority.find('@') != std::string_view::npos) return {};
  return base::lower_ascii(uri.substr(0, colon + 3 + authority.size()));
}

// The packaged origin must be spelled as origin_of returns it: lower case, with no path. The
// emptiness check matters in development builds, where an unusable page address and an unusable
// dev_url would otherwise match as two empty strings.
bool bridge_origin_allowed(std::string_view page_uri, bool dev_build, std::string_view dev_url) {
  auto origin = origin_of(page_uri);
  if (origin == kPackagedOrigin) return true;
  return dev_build && !origin.empty() && origin == origin_of(dev_url);
}

// Wider than the bridge's own rule: about:blank may be shown, but it has no origin, so calls from
// it are refused.
bool navigation_stays_in_view(std::string_view uri, bool dev_build, std::string_view dev_url) {
  if (starts_with_ci(uri, "about:blank")) return true;
  return bridge_origin_allowed(uri, dev_build, dev_url);
}

bool download_for_uri(std::string_view uri, bool dev_build, std::string_view dev_url) {
  if (!starts_with_ci(uri, "blob:")) return false;
  auto inner = uri.substr(5);
  return !inner.empty() && bridge_origin_allowed(inner, dev_build, dev_url);
}

// Separators and control characters become "_", so the suggestion stays a single name inside the
// folder. When the name is taken, a number goes before the last extension: "a/b.tar.gz" becomes
// "a_b.tar.gz", then "a_b.tar (2).gz".
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested) {
  std::string name;
  for (char c : suggested)
    name += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  if (name.empty() || name == "." || name == "..") name = "download";
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  std::string stem = name.substr(0, dot), ext = name.substr(dot);
  std::error_code ec;
  auto candidate = folder / name;
  for (int n = 2; std::filesystem::exists(candidate, ec) && n < 10000; ++n)
    candidate = folder / fmt::format("{} ({}){}", stem, n, ext);
  return candidate;
}

// An unset or empty desktop folder falls back to Downloads under the home folder, or under the
// current one when there is no home.
std::filesystem::path download_folder(const char* desktop_download_dir, const char* home_dir) {
  if (desktop_download_dir != nullptr && *desktop_download_dir != '\0') return desktop_download_dir;
  return std::filesystem::path(home_dir != nullptr ? home_dir : ".") / "Downloads";
}

// Takes the name from the path given, so a numbered name such as "a (2).txt" is reported and not
// the one the page suggested.
std::string download_saved_payload(const std::filesystem::path& saved) {
  return json::to_string(json::Value::object(
      {{"name", json::Value(saved.filename().string())}, {"path", json::Value(saved.string())}}));
}

std::string download_failed_payload(std::string_view name, std::string_view error) {
  return json::to_string(
      json::Value::object({{"error", json::Value(error)}, {"name", json::Value(name)}}));
}

std::string bridge_refused_origin_text(std::string_view origin) {
  return fmt::format("bridge call refused: {} is not the packaged origin",
                     origin.empty() ? "<none>" : origin);
}

std::string platform_refused_text(std::string_view command, std::string_view label) {
  return fmt::format("{} not allowed on window {}", command, label);
}

void Subscriptions::add(std::string_view label, std::string_view event) {
  std::lock_guard lock(m_);
  by_label_[std::string(label)].insert(std::string(event));
}

// One removal ends the event for the window however often it was added; no count is kept here, so
// the page script has to hold back unlisten until its last callback is gone.
void Subscriptions::remove(std::string_view label, std::string_view event) {
  std::lock_guard lock(m_);
  auto it = by_label_.find(label);
  if (it != by_label_.end()) it->second.erase(std::string(event));
}

void Subscriptions::drop_window(std::string_view label) {
  std::lock_guard lock(m_);
  auto it = by_label_.find(label);
  if (it != by_label_.end()) by_label_.erase(it);
}

bool Subscriptions::wants(std::string_view label, std::string_view event) const {
  std::lock_guard lock(m_);
  auto it = by_label_.find(label);
  return it != by_label_.end() && it->second.contains(std::string(event));
}

// The event name is escaped here, but the payload goes in as it is and must already be JSON. On a
// page without the bridge the guard makes the call do nothing.
std::string dispatch_script(std::string_view event, std::string_view payload_json) {
  std::string name;
  json::append_escaped(name, event);
  return fmt::format("window.__tzorBridge && window.__tzorBridge.__dispatch({}, {});", name,
                     payload_json);
}

// Collects 6 bits a character and puts out a byte whenever 8 are there. "QUI=" gives 16, 20 and 8:
// after two characters 1044 >> 4 is 65, "A"; after three the low byte of 66824 >> 2 is 66, "B".
// Padding may be missing, but spaces and line breaks are refused.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    int v = value(text[i]);
    if (v < 0) return std::unexpected("invalid base64 payload");
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Old bits are never cleared from the buffer; they shift out of the top, and the mask picks
      // the current byte.
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Once padding has begun, only more padding may follow.
  for (; i < text.size(); ++i)
    if (text[i] != '=') return std::unexpected("invalid base64 payload");
  return out;
}

// Takes over `answer` and either uses it here or moves it into the message for the command's
// handler. The origin is checked before the text is parsed, so a foreign page learns nothing about
// its message. The window label comes from the context, so a message cannot speak for another
// window.
void handle_bridge_message(const BridgeContext& ctx, std::string_view message_json,
                           std::unique_ptr<Answer> answer) {
  if (!bridge_origin_allowed(ctx.page_uri, ctx.dev_build, ctx.dev_url)) {
    answer->error(bridge_refused_origin_text(origin_of(ctx.page_uri)));
    return;
  }
  auto parsed = json::parse(message_json);
  if (!parsed || !parsed->is_object()) {
    answer->error("malformed bridge message");
    return;
  }
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    answer->error("malformed bridge message");
    return;
  }
  // A reference into `parsed`, which must stay unchanged until the last error text is made.
  const std::string& name = cmd->as_string();

  PlatformModule module{};
  std::string operation;
  // Names with this prefix are settled in this block and never reach the invoke function.
  if (name.starts_with("platform:")) {
    bool known = parse_platform_command(name, module, operation);
    // The order counts: module and operation are filled in by the parse, and without a permission
    // table everything is refused. Unknown and forbidden commands get the same text.
    if (!known || ctx.permissions == nullptr ||
        !ctx.permissions->check(module, operation, ctx.window_label, true)) {
      answer->error(platform_refused_text(name, ctx.window_label));
      return;
    }
    const json::Value* args = parsed->find("args");
    const json::Value* event = args != nullptr ? args->find("event") : nullptr;
    if (module == PlatformModule::Event && (operation == "listen" || operation == "unlisten")) {
      if (event == nullptr || !event->is_string()) {
        answer->error(fmt::format("{} needs an event name", name));
        return;
      }
      if (ctx.subscriptions != nullptr) {
        if (operation == "listen")
          ctx.subscriptions->add(ctx.window_label, event->as_string());
        else
          ctx.subscriptions->remove(ctx.window_label, event->as_string());
      }
      answer->ok(json::Value());
      return;
    }
    answer->error(fmt::format("{} is not available in this shell", name));
    return;
  }

  CommandMessage msg;
  msg.name = name;
  msg.window_label = std::string(ctx.window_label);
  // Bytes win over args when both are there; a `bytes` that is not a string is passed over.
  if (const json::Value* bytes = parsed->find("bytes"); bytes != nullptr && bytes->is_string()) {
    auto decoded = base64_decode(bytes->as_string());
    if (!decoded) {
      answer->error(decoded.error());
      return;
    }
    msg.bytes = std::move(*decoded);
  } else if (const json::Value* args = parsed->find("args"); args != nullptr) {
    msg.args = *args;
  } else {
    // A message without args still gives the handler an object to look in.
    msg.args = json::Value::object();
  }
  // From here on `answer` is null, and errors must go through msg.answer.
  msg.answer = std::move(answer);
  if (ctx.invoke == nullptr || !(*ctx.invoke) || !(*ctx.invoke)(msg)) {
    // An invoke that has already taken the answer leaves it null, and then nothing more is sent.
    if (msg.answer) msg.answer->error(command_not_found_text(name));
  }
}

}  // namespace tzor::studio
