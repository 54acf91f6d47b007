// kvd_inspect: decodes one recording session and prints its decoded summary as one JSON document.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/decode/quillmark.hpp"
#include "tzor/base/hash.hpp"
#include "tzor/json/write.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tzor;

// Decodes the given recording files and prints one JSON document with channel summaries, framing
// counters, markers, clock anchors, quality and labels. main fills Options, decodes, and lets the
// decoded variant choose the builder: core_document for a DecodedSession, wrist_document after a
// second decode into events otherwise. Both builders write the same top-level keys and share the
// small helpers for series, framing, strings and labels. Long series are reduced to a length, a
// few edge values and a hash, which keeps the output small yet sensitive to any changed sample.
constexpr const char* kUsage =
    "usage: kvd_inspect [--family core|wrist] [--sidecar PATH] [--label-root PATH]\n"
    "                   [--session-name NAME] [--no-magneto] FILE...\n";

// An empty optional means the flag was not given, which is passed on to the decoder for family and
// sidecar, turns labels off for label_root, and selects the first file's stem for session_name.
struct Options {
  std::optional<format_kvd::DeviceFamily> family;
  std::optional<fs::path> sidecar;
  std::optional<fs::path> label_root;
  std::optional<std::string> session_name;
  bool magneto = true;
  std::vector<fs::path> files;
};

int usage(const std::string& why) {
  std::fprintf(stderr, "kvd_inspect: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// Keeps up to three values from each end plus a hash over all of them. Short series overlap: {5,6}
// gives 5,6 in both lists, and four values give indexes 0 to 2 and 1 to 3. An empty series gives
// length 0, two empty lists and the hash of no bytes.
json::Value series_summary(const std::vector<std::int32_t>& v) {
  json::Array first, last;
  for (std::size_t k = 0; k < v.size() && k < 3; ++k) first.emplace_back(v[k]);
  // The size test comes before the subtraction because size() is unsigned: 2 - 3 would wrap to a
  // huge index and leave the list empty.
  for (std::size_t k = v.size() >= 3 ? v.size() - 3 : 0; k < v.size(); ++k) last.emplace_back(v[k]);
  std::string bytes;
  bytes.reserve(v.size() * 4);
  for (std::int32_t x : v) {
    // Shifting out the low byte first fixes the hashed layout as little-endian on any host. 258
    // becomes 02 01 00 00, and -1 becomes four ff bytes.
    const auto u = static_cast<std::uint32_t>(x);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
  }
  return json::Value::object({{"len", v.size()},
                              {"first", json::Value(std::move(first))},
                              {"last", json::Value(std::move(last))},
                              {"sha256", base::sha256_hex(bytes)}});
}

json::Value framing_value(const format_kvd::FramerStats& s) {
  return json::Value::object({{"packets", s.packets},
                              {"crc_errors", s.crc_errors},
                              {"invalid", s.invalid},
                              {"skipped_bytes", s.skipped_bytes},
                              {"end_offset", s.end_offset}});
}

json::Value strings(const std::vector<std::string>& v) {
  json::Array a;
  for (const auto& s : v) a.emplace_back(s);
  return json::Value(std::move(a));
}

// Gives null when no label root was set, so the "labels" key is present either way. The importer
// receives lo for two of its parameters and hi for the last.
json::Value labels_value(const Options& o, const std::string& session_name, double lo, double hi) {
  if (!o.label_root) return nullptr;
  return api::decode::import_quillmark_labels(*o.label_root, session_name, lo, lo, hi).to_value();
}

// Works on the channel lists of an already decoded core session; n.values points at the samples,
// so they are summarised in place without a copy of each series.
json::Value core_document(const Options& o, const std::string& session_name,
                          api::decode::DecodedSession& d) {
  const auto& c = d.channels;
  json::Object channels;
  for (const auto& n : adapter_core::named_series(c))
    channels.emplace(std::string(n.name), series_summary(*n.values));
  json::Array markers, anchors;
  for (const auto& m : c.marker_records)
    markers.push_back(json::Value::object({{"label", m.label}, {"tick", m.tick}}));
  for (const auto& a : c.clock_anchors)
    anchors.push_back(json::Value::object({{"tick", a.tick}, {"time_us", a.time_us}}));
  // The managed analyses' bounds: earliest first and latest last tick of the five tick lists.
  std::optional<std::int64_t> lo, hi;
  // Looks only at the ends of each list. With one list running 100 to 103 and another 90 to 95, lo
  // is 90 and hi is 103. Empty lists are skipped because front() and back() need an element.
  for (const auto* t : {&c.TicksA, &c.TicksB, &c.TicksD, &c.TicksG, &c.TicksM}) {
    if (t->empty()) continue;
    lo = lo ? std::min<std::int64_t>(*lo, t->front()) : t->front();
    hi = hi ? std::max<std::int64_t>(*hi, t->back()) : t->back();
  }
  json::Value doc = json::Value::object();
  doc["family"] = "core";
  doc["framing"] = framing_value(d.parser_stats);
  doc["channels"] = json::Value(std::move(channels));
  doc["sample_count"] = d.sample_count;
  doc["marker_count"] = d.marker_count;
  doc["markers"] = json::Value(std::move(markers));
  doc["anchors"] = json::Value(std::move(anchors));
  // Null is stored first so that the key exists even when the recording has no header.
  doc["file_header"] = nullptr;
  if (c.file_header) doc["file_header"] = json::Value(*c.file_header);
  doc["warnings"] = strings(d.warnings);
  doc["quality"] = d.validation.to_value();
  // Tick bounds are scaled by 1000, so tick 103 is passed as 103000.0. If all five lists are
  // empty, both bounds are 0.
  doc["labels"] = labels_value(o, session_name, static_cast<double>(lo.value_or(0)) * 1000.0,
                               static_cast<double>(hi.value_or(0)) * 1000.0);
  return doc;
}

// Rebuilds per-channel columns from the event stream in a single pass, keeping the order of the
// events.
json::Value wrist_document(const Options& o, const std::string& session_name,
                           const api::decode::DecodedEventSession& d) {
  std::vector<std::int32_t> tick, sig, ref, eda, seq;
  json::Array markers, anchors;
  std::uint64_t samples = 0, marker_count = 0;
  // A name missing from the sample yields 0 instead of skipping the row, which keeps sig, ref and
  // eda the same length as tick.
  auto value = [](const adapter_core::Sample& s, const char* name) {
    auto it = s.values.find(name);
    return it == s.values.end() ? 0 : static_cast<std::int32_t>(it->second);
  };
  for (const auto& e : d.events) {
    if (const auto* s = std::get_if<adapter_core::Sample>(&e)) {
      // Counted before the family test, so sample_count covers samples of other families too and
      // can exceed the length of the tick column.
      ++samples;
      if (s->family != "wrist_pair") continue;
      tick.push_back(static_cast<std::int32_t>(s->tick));
      sig.push_back(value(*s, "sig_raw"));
      ref.push_back(value(*s, "ref_raw"));
      eda.push_back(value(*s, "eda_raw"));
      // Samples without a sequence number add nothing here, so seq may be shorter than tick and
      // its indexes need not line up with the other columns.
      if (s->seq) seq.push_back(static_cast<std::int32_t>(*s->seq));
    } else if (const auto* m = std::get_if<adapter_core::Marker>(&e)) {
      ++marker_count;
      markers.push_back(json::Value::object({{"label", m->label}, {"tick", m->tick}}));
    } else if (const auto* a = std::get_if<adapter_core::ClockAnchor>(&e)) {
      anchors.push_back(json::Value::object({{"tick", a->tick}, {"time_us", a->time_us}}));
    }
  }
  json::Object channels;
  channels.emplace("tick", series_summary(tick));
  channels.emplace("sig_raw", series_summary(sig));
  channels.emplace("ref_raw", series_summary(ref));
  channels.emplace("eda_raw", series_summary(eda));
  channels.emplace("seq", series_summary(seq));
  json::Value doc = json::Value::object();
  doc["family"] = "wrist";
  doc["framing"] = framing_value(d.parser_stats);
  doc["channels"] = json::Value(std::move(channels));
  doc["sample_count"] = samples;
  doc["marker_count"] = marker_count;
  doc["markers"] = json::Value(std::move(markers));
  doc["anchors"] = json::Value(std::move(anchors));
  doc["file_header"] = nullptr;
  doc["warnings"] = strings(d.warnings);
  doc["quality"] = d.validation.to_value();
  // No tick bounds are worked out for wrist sessions; the label import gets 0.0 for both.
  doc["labels"] = labels_value(o, session_name, 0.0, 0.0);
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's i past the value, so the next turn starts at the following argument. The
    // flag name has no effect on the result.
    auto value = [&](const char* flag) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)flag;
      return std::string(argv[++i]);
    };
    if (a == "--family") {
      auto v = value("--family");
      if (!v) return usage("--family needs a value");
      o.family = format_kvd::parse_device_family(*v);
      if (!o.family) return usage("--family must be core or wrist");
    } else if (a == "--sidecar") {
      auto v = value("--sidecar");
      if (!v) return usage("--sidecar needs a path");
      o.sidecar = *v;
    } else if (a == "--label-root") {
      auto v = value("--label-root");
      if (!v) return usage("--label-root needs a path");
      o.label_root = *v;
    } else if (a == "--session-name") {
      auto v = value("--session-name");
      if (!v) return usage("--session-name needs a value");
      o.session_name = *v;
    } else if (a == "--no-magneto") {
      o.magneto = false;
    } else if (a == "-h" || a == "--help") {
      // Help is a successful result, so it goes to stdout with exit code 0, while usage writes to
      // stderr and returns 2. Arguments after it are not looked at.
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.starts_with("--")) {
      return usage("unknown option " + a);
    } else {
      o.files.emplace_back(a);
    }
  }
  if (o.files.empty()) return usage("no recording file given");
  const std::string session_path = o.files.front().string();
  // The stem of the first file stands in for a missing name, "S3.kvd" giving "S3". The name is
  // used both for decoding and for the label lookup.
  const std::string session_name = o.session_name.value_or(o.files.front().stem().string());

  auto decoded = api::decode::decode_session_sources(session_name, o.files, session_path, o.sidecar,
                                                     o.family, o.magneto);
  if (!decoded) {
    std::fprintf(stderr, "Error: %s\n", decoded.error().chain().c_str());
    return 1;
  }
  json::Value doc;
  if (auto* d = std::get_if<api::decode::DecodedSession>(&*decoded)) {
    doc = core_document(o, session_name, *d);
  } else {
    // The wrist document needs single events, which the first decode does not hand over in this
    // form, so the files are decoded again. The session name and the magneto switch are not
    // arguments of this second call.
    auto events = api::decode::decode_session_files(o.files, session_path, o.sidecar, o.family);
    if (!events) {
      std::fprintf(stderr, "Error: %s\n", events.error().chain().c_str());
      return 1;
    }
    doc = wrist_document(o, session_name, *events);
  }
  std::string out = json::to_string(doc);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Buffered text may reach the file or pipe only at this flush, so a write error that shows up
  // here turns into exit code 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
