/*
 * Answers gateway command lines, configuration lines and marker requests as JSON texts, using a
 * set of device models. A core line runs its payload through each target's DeviceModel::reply, and
 * a config line reads or changes the gateway's own settings. A marker taken by answer_marker comes
 * back later as an acknowledgement in next_summary. Devices, settings and the request counter
 * share the mutex m_: the answering methods take it, and core_line, config_line and reach rely on
 * their caller holding it.
 */
#include "tzor/fake_gateway/gateway_model.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <sstream>

#include <tzor/json/read.hpp>
#include <tzor/json/value.hpp>
#include <tzor/json/write.hpp>

namespace tzor::fake_gateway {
namespace {

using json::Value;

constexpr std::string_view kSupportedModes = "wifi,ethernet,dual";
constexpr std::string_view kDefaultRateMs = "10";

// Splits on runs of white space, so doubled blanks never yield an empty word.
std::vector<std::string> words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The whole text must be digits, and max itself is allowed: with a max of 255, "255" passes while
// "256", "12x", "-1" and empty text give none.
std::optional<unsigned long> number(std::string_view text, unsigned long max) {
  unsigned long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max)
    return std::nullopt;
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes either letter case. Empty text gives an empty string, while an odd length or a non-hex
// character gives none.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string join(const std::vector<std::uint16_t>& ids) {
  std::string out;
  for (auto id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

// "3,7,3" -> {3, 7}; none when an item is not a device id 1..65535.
std::optional<std::vector<std::uint16_t>> id_list(std::string_view text) {
  // The set drops repeats and sorts, so "7,3,7" becomes {3, 7} whatever the order given.
  std::set<std::uint16_t> ids;
  std::size_t start = 0;
  // Start may equal the size after a trailing comma; the last item is then empty and skipped.
  // "3,,7" passes the same way, and empty text gives an empty list.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!item.empty()) {
      auto v = number(item, 65535);
      if (!v || *v == 0) return std::nullopt;
      ids.insert(static_cast<std::uint16_t>(*v));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::vector<std::uint16_t>(ids.begin(), ids.end());
}

std::string text(const Value& v) {
  return json::to_string(v);
}

Value config_reply(std::string_view kind, std::string_view setting, std::string value,
                   std::string_view status, std::string message) {
  return Value::object({{"kind", Value(kind)},
                        {"message", Value(std::move(message))},
                        {"setting", Value(setting)},
                        {"status", Value(status)},
                        {"value", Value(std::move(value))}});
}

}  // namespace

GatewayModel::GatewayModel(GatewayModelOptions options) : options_(std::move(options)) {
  // An id listed twice still makes one device, since emplace leaves an existing entry alone.
  for (auto id : options_.devices) devices_.emplace(id, DeviceModel(options_.recording));
}

std::int64_t GatewayModel::now() const {
  // A supplied clock replaces the steady one, which lets a caller step through finalization
  // without waiting. Either way the value is taken as milliseconds.
  if (options_.clock) return options_.clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

DeviceModel* GatewayModel::reach(std::uint16_t device_id) {
  if (auto it = devices_.find(device_id); it != devices_.end()) return &it->second;
  // A given device list is closed, so other ids are unreachable. With an empty list each nonzero
  // id gets a device on first use, and that device keeps its state for later calls.
  if (!options_.devices.empty() || device_id == 0) return nullptr;
  return &devices_.emplace(device_id, DeviceModel(options_.recording)).first->second;
}

std::vector<std::string> GatewayModel::answer_line(std::string_view line) {
  // The clock is read before the lock is taken, so a supplied clock function never runs with m_
  // held.
  const auto t = now();
  std::lock_guard g(m_);
  if (line.starts_with("GWCORE1 ")) return core_line(line, t);
  if (line.starts_with("GWCFG1 ")) return config_line(line);
  // A line with another prefix gets no reply at all, not an error.
  return {};
}

std::vector<std::string> GatewayModel::core_line(std::string_view line, std::int64_t t) {
  const auto w = words(line);
  std::optional<unsigned long> device, group;
  std::optional<std::string> payload;
  std::string mode = w.size() > 2 ? lower(w[2]) : "";
  // Six words in all: "GWCORE1 SEND SINGLE 7 0 52" gives device 7, group 0 and payload "R". An
  // empty payload leaves five words and falls into the error below.
  if (w.size() == 6 && w[1] == "SEND" && (mode == "single" || mode == "group" || mode == "all")) {
    device = number(w[3], 65535);
    group = number(w[4], 255);
    payload = from_hex(w[5]);
  }
  // A line that cannot be read gets one local error without a request id, and uses up no id.
  // Device 0 is refused for single only, as the other modes do not pick their targets by it.
  if (!device || !group || !payload || (mode == "single" && *device == 0)) {
    Value local = Value::object({{"kind", Value("gateway_core_command_status")},
                                 {"message", Value("gateway could not read the command line")},
                                 {"phase", Value("local")},
                                 {"status", Value("error")}});
    return {text(local)};
  }
  std::vector<std::uint16_t> targets;
  if (mode == "single") {
    targets.push_back(static_cast<std::uint16_t>(*device));
  } else {
    // Group and all both go to every device known at this moment; the group number appears only in
    // the replies.
    for (const auto& [id, d] : devices_) targets.push_back(id);
  }
  const unsigned long target_device = mode == "single" ? *device : 0;
  const unsigned long target_group = mode == "group" ? *group : 0;
  std::vector<std::string> out;
  const std::uint32_t base = next_request_id_;
  // Reserves one id per target: with base 10, three targets take 10, 11 and 12 and the next
  // command starts at 13. An empty target list still uses one id.
  next_request_id_ += static_cast<std::uint32_t>(std::max<std::size_t>(targets.size(), 1));
  // Builds the members that all replies to this command share; command_len counts decoded bytes,
  // so the payload "52" has length 1.
  auto status = [&](std::uint32_t request, std::string_view st, std::string_view phase,
                    std::string message) {
    return Value::object({{"command_len", Value(static_cast<unsigned long long>(payload->size()))},
                          {"kind", Value("gateway_core_command_status")},
                          {"message", Value(std::move(message))},
                          {"phase", Value(phase)},
                          {"request_id", Value(static_cast<unsigned long long>(request))},
                          {"status", Value(st)},
                          {"target_device_id", Value(target_device)},
                          {"target_group_id", Value(target_group)},
                          {"target_mode", Value(mode)}});
  };
  // Reached only by group and all, since single always has a target. Both replies carry the same
  // request id, as for a device that does not answer.
  if (targets.empty()) {
    out.push_back(
        text(status(base, "sent", "submitted", "gateway accepted command for no device")));
    out.push_back(text(status(base, "error", "timeout", "no device answered the command")));
    return out;
  }
  // Each reachable device yields sent, ack and result in that order under one id, and all of one
  // device's replies come before the next device's.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::uint16_t d = targets[i];
    const auto request = base + static_cast<std::uint32_t>(i);
    const std::string dev = std::to_string(d);
    out.push_back(text(status(
        request, "sent", "submitted",
        "gateway " + std::to_string(options_.gw_id) + " accepted command for device " + dev)));
    DeviceModel* model = reach(d);
    // Only a single command can get here, because the other modes take their targets from devices_
    // itself.
    if (model == nullptr) {
      out.push_back(text(status(request, "error", "timeout", "no answer from device " + dev)));
      continue;
    }
    Value ack =
        status(request, "accepted", "ack", "core transport ACK from device " + dev + ": accepted");
    ack["source_device_id"] = Value(static_cast<unsigned>(d));
    out.push_back(text(ack));
    // The command takes effect in this call to the model. All targets get the same t, so devices
    // stopped by one command share one finalization deadline.
    Value result = status(
        request, "ok", "result",
        "core command result from device " + dev + ": ok (" + model->reply(*payload, t) + ")");
    result["source_device_id"] = Value(static_cast<unsigned>(d));
    out.push_back(text(result));
  }
  return out;
}

std::vector<std::string> GatewayModel::config_line(std::string_view line) {
  // Missing words become empty strings below. The verb must be upper case, while the setting may
  // come in any case.
  const auto w = words(line);
  const std::string verb = w.size() > 1 ? w[1] : "";
  const std::string setting = w.size() > 2 ? lower(w[2]) : "";
  const std::string arg = w.size() > 3 ? w[3] : "";
  const bool set = verb == "SET", clear = verb == "CLEAR", get = verb == "GET";
  const std::string_view kind = get ? "gateway_config_status" : "gateway_config_ack";
  auto refuse = [&](std::string message) {
    // A refused SET or CLEAR is reported as an ack, a refused GET or unknown verb as a status; the
    // value is left empty in both cases.
    return std::vector<std::string>{
        text(config_reply(get || !(set || clear) ? "gateway_config_status" : kind, setting, "",
                          "error", std::move(message)))};
  };
  if (!set && !clear && !get) return refuse("gateway does not know the verb " + verb);
  if (setting == "selected_devices") {
    if (set) {
      auto ids = id_list(arg);
      // Exactly four words are needed: "3, 7" splits into two words and is refused, as is a
      // missing list. A refusal leaves the earlier selection in place.
      if (!ids || w.size() != 4) return refuse("selected devices must be device ids 1-65535");
      selection_ = *ids;
    } else if (clear) {
      selection_.clear();
    }
    const auto n = selection_.size();
    std::string message =
        clear ? "Gateway cleared selected devices."
              : "Gateway selected " + std::to_string(n) + (n == 1 ? " device." : " devices.");
    Value v = config_reply(kind, setting, join(selection_), "ok", std::move(message));
    v["selected_count"] = Value(static_cast<unsigned long long>(n));
    return {text(v)};
  }
  if (setting == "backhaul_mode") {
    // The mode always has one of the three values, so there is no empty state to go back to.
    if (clear) return refuse("the backhaul mode cannot be cleared");
    if (set) {
      const std::string mode = lower(arg);
      if (mode != "wifi" && mode != "ethernet" && mode != "dual")
        return refuse("backhaul mode must be wifi, ethernet or dual");
      backhaul_ = mode;
    }
    Value v = config_reply(kind, setting, backhaul_, "ok",
                           set ? "Gateway accepted " + backhaul_ + " backhaul mode."
                               : "Gateway backhaul mode is " + backhaul_ + ".");
    v["supported_modes"] = Value(kSupportedModes);
    return {text(v)};
  }
  if (setting == "espnow_rate_ms") {
    if (set) {
      auto ms = number(arg, 60000);
      if (!ms || *ms == 0) return refuse("ESP-NOW rate must be a positive number of milliseconds");
      // Stored from the parsed number, so "007" is reported as "7". An unset value stands for the
      // default rate, which is how CLEAR works.
      espnow_rate_ms_ = std::to_string(*ms);
    } else if (clear) {
      espnow_rate_ms_.reset();
    }
    const std::string rate = espnow_rate_ms_.value_or(std::string(kDefaultRateMs));
    if (get)
      return {text(
          config_reply(kind, setting, rate, "ok", "Gateway ESP-NOW rate is " + rate + " ms."))};
    // The devices take the new rate after the acknowledgement: a second reply confirms it.
    const std::string n = std::to_string(devices_.size());
    return {text(config_reply(kind, setting, rate, "ok", "Gateway accepted ESP-NOW rate request.")),
            text(config_reply("gateway_config_status", setting, rate, "ok",
                              "Gateway applied ESP-NOW rate " + rate + " ms to " + n +
                                  (devices_.size() == 1 ? " device." : " devices.")))};
  }
  return refuse("gateway does not know the setting " + (w.size() > 2 ? w[2] : std::string()));
}

// No value means the request is dropped without a reply: it is not a JSON object or has no usable
// marker_id. A problem with the device is reported in the reply instead.
std::optional<std::string> GatewayModel::answer_marker(std::string_view request) {
  auto v = json::parse(request);
  if (!v || !v->is_object()) return std::nullopt;
  const Value* id = v->find("marker_id");
  // The kind check refuses negative numbers, fractions and strings, and the bound is tested before
  // the cast so that a larger id is not cut to 32 bits.
  if (id == nullptr || id->kind() != json::Kind::Unsigned || id->as_unsigned() > 0xffffffffu)
    return std::nullopt;
  const auto marker = static_cast<std::uint32_t>(id->as_unsigned());
  const Value* dev = v->find("device_id");
  std::string status = "unknown_device";
  const auto t = now();
  {
    std::lock_guard g(m_);
    // The range is checked before the cast, or 65543 would turn into device 7. A missing or
    // unusable device_id keeps the status unknown_device.
    if (dev != nullptr && dev->kind() == json::Kind::Unsigned && dev->as_unsigned() <= 65535)
      if (DeviceModel* d = reach(static_cast<std::uint16_t>(dev->as_unsigned()))) {
        d->admit_marker(marker, t);
        // Says only that the device took the marker; whether it was stored comes with the
        // acknowledgement in next_summary.
        status = "sent";
      }
  }
  return text(Value::object(
      {{"marker_id", Value(static_cast<unsigned long long>(marker))}, {"status", Value(status)}}));
}

GatewayModel::Summary GatewayModel::next_summary(std::uint16_t device_id) {
  const auto t = now();
  std::lock_guard g(m_);
  Summary s;
  DeviceModel* d = reach(device_id);
  if (d == nullptr) return s;
  // Both calls use the same t, so the finalizing flag and the sequence number agree: a
  // finalization that is due ends in the first call and is counted in the second.
  s.flags = d->summary_flags(t);
  s.finalize_seq = d->finalize_seq(t);
  // Each summary takes one acknowledgement off the queue, so three markers need three summaries.
  if (auto ack = d->take_marker_ack()) {
    s.marker_ack_id = ack->marker_id;
    s.marker_ack_status = ack->status;
  }
  return s;
}

// Leaves the acknowledgements queued, unlike next_summary, so it can be polled without losing any.
std::uint8_t GatewayModel::status_flags(std::uint16_t device_id) {
  const auto t = now();
  std::lock_guard g(m_);
  DeviceModel* d = reach(device_id);
  return d ? d->summary_flags(t) : std::uint8_t{0};
}

Recording GatewayModel::recording(std::uint16_t device_id) {
  const auto t = now();
  std::lock_guard g(m_);
  DeviceModel* d = reach(device_id);
  // An unreachable device reads as idle, the same as one that is not recording.
  return d ? d->recording(t) : Recording::idle;
}

std::string GatewayModel::selected_devices() const {
  std::lock_guard g(m_);
  return join(selection_);
}

}  // namespace tzor::fake_gateway
