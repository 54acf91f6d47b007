// Bounded random and mutation inputs through every decoder. The decoders are compiled into this
// binary with the address and undefined-behaviour sanitizers, so an over-read fails the run.

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "test_bytes.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/read.hpp"
#include "tzor/ops_protocol/datagram.hpp"
#include "tzor/ops_protocol/frames.hpp"
#include "tzor/ops_protocol/json_frame.hpp"

namespace tzor::ops_protocol {
namespace {

using testing::Build;
using testing::Datagram;

// The one-pass JSON reader must agree with the tree reader on what is a JSON object, and must
// hand over exactly the tree for the kinds carried whole.
void check_json_against_tree(std::string_view text) {
  // The receive time is fixed, so the result depends on the text alone and a failing text can be
  // replayed.
  const auto message = decode_json_frame(text, std::string("s"), 1'700'000'000'000);
  // Bad UTF-8 has to be refused before anything is compared, so the tree reader's own view of such
  // bytes plays no part here.
  if (!base::is_valid_utf8(text)) {
    ASSERT_FALSE(message.has_value());
    return;
  }
  // The tree reader gets trimmed text because the frame decoder accepts white space around the
  // object. Untrimmed, the padded last seed could make the two readers seem to disagree.
  const auto tree = json::parse(base::trim(text));
  if (!tree || !tree->is_object()) {
    ASSERT_FALSE(message.has_value()) << text;
    return;
  }
  const json::Value* kind = tree->find("kind");
  // A kind that is absent or not a string gives way to event_type, so
  // {"kind":1,"event_type":"gateway_status"} counts as gateway_status.
  if (!kind || !kind->is_string()) kind = tree->find("event_type");
  if (!kind || !kind->is_string()) {
    ASSERT_FALSE(message.has_value()) << text;
    return;
  }
  // Only kinds without required fields are asserted to decode. Others, such as beat_hr, may
  // rightly be refused for a bad device_id or rr_ms, so their result is left open.
  const std::string& k = kind->as_string();
  if (k == "gateway_core_command_status") {
    ASSERT_TRUE(message.has_value()) << text;
    ASSERT_EQ(std::get<ingest::GatewayCommandStatus>(*message).object, *tree) << text;
  } else if (k == "gateway_config_ack" || k == "gateway_config_status") {
    ASSERT_TRUE(message.has_value()) << text;
    ASSERT_EQ(std::get<ingest::GatewayConfigStatus>(*message).object, *tree) << text;
  } else if (k == "gateway_status") {
    ASSERT_TRUE(message.has_value()) << text;
  }
}

// Every decoder on one datagram, each given a heap copy of exactly its length.
void run_all(const Datagram& d) {
  // A vector may own spare capacity past its end, where an over-read would go unseen. In a heap
  // block cut to the datagram's length, the address sanitizer reports the first byte past it.
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[d.size() ? d.size() : 1]);
  std::copy(d.begin(), d.end(), exact.get());
  const Bytes b(exact.get(), d.size());
  const std::string_view text(reinterpret_cast<const char*>(exact.get()), d.size());
  const std::int64_t t = 1'700'000'000'000;
  (void)classify_frame(b);
  (void)parse_core_summary(t, "s", b);
  (void)parse_status_frame(t, "s", b);
  (void)parse_protocol_status_frame(t, "s", b);
  (void)parse_capability_frame(t, "s", b);
  (void)parse_device_name_frame(t, "s", b);
  (void)parse_imu_frame(t, "s", b);
  (void)parse_beat_event(t, "s", b);
  (void)parse_resp_summary_frame(t, "s", b);
  (void)parse_resp_z_feature_frame(t, "s", b);
  (void)parse_gateway_command_ack(t, "s", b);
  (void)parse_gateway_command_result(t, "s", b);
  (void)parse_live_ecg_frame(t, "s", b);
  (void)decode_datagram(b, "s", t);
  (void)decode_live_ecg_datagram(b, "s", t);
  check_json_against_tree(text);
}

// Random bytes start with a given two-letter magic about once in 65536 tries, so the seeds supply
// the magics and let the mutations work on what follows them.
std::vector<Datagram> seeds() {
  std::vector<Datagram> s;
  for (std::size_t n : {13, 14, 21, 22, 23, 26, 27, 31, 32, 35, 36}) s.push_back(Build(n).u8(0, 3));
  s.push_back(Build(106).text(0, "SG").u8(2, 1));
  s.push_back(Build(34).text(0, "SP").u8(2, 3).u8(3, 1));
  s.push_back(Build(19).text(0, "PC").u8(2, 1));
  s.push_back(Build(25).text(0, "MN").u8(2, 1).u8(3, 1).u8(8, 16));
  s.push_back(Build(22).text(0, "MI").u8(2, 1).u8(3, 1));
  s.push_back(Build(19).text(0, "EB").u8(2, 1));
  s.push_back(Build(19).text(0, "PR").u8(2, 1));
  s.push_back(Build(13).text(0, "IR").u8(2, 1));
  s.push_back(Build(11).text(0, "GC").u8(2, 1).u8(3, 2));
  // The 80 at offset 11 equals the number of bytes after it, 92 - 12. An edit that changes the
  // value or the size breaks that match.
  s.push_back(Build(92).text(0, "GC").u8(2, 1).u8(3, 3).u8(11, 80));
  s.push_back(Build(86).text(0, "CE").u8(2, 2).u8(3, 1).u8(6, 2).u16(8, 250).u8(18, 64).u8(19, 2));
  s.push_back(Build(28).text(0, "CE").u8(2, 1).u8(3, 1).u16(8, 250).u8(18, 4).u8(19, 1));
  // A CE frame sits inside this one from offset 12. The 86 at offset 10 is its size, 12 + 86 = 98,
  // and its fields lie 12 further on than in the 86-byte CE seed: 8 becomes 20, 18 becomes 30.
  Build eg(98);
  eg.text(0, "EG").u8(2, 1).u16(10, 86).text(12, "CE").u8(14, 2).u8(15, 1).u8(18, 2);
  eg.u16(20, 250).u8(30, 64).u8(31, 2);
  s.push_back(eg);
  // The texts bring nesting, escapes, a surrogate pair and outer blanks. In the last one the
  // escaped key reads as "kind" with the number 1, so event_type decides.
  for (const char* j :
       {R"({"kind":"gateway_telemetry","device_id":1,"hr_bpm":70,"ts_ms":1700000000000})",
        R"({"kind":"gateway_device_name","device_id":1,"name":" a "})",
        R"({"kind":"beat_hr","device_id":1,"rr_ms":5,"x":[[[[{}]]]]})",
        R"({"kind":"gateway_config_status","a":"\u00e9\ud83d\ude00"})",
        R"({"kind":"gateway_status","gw_id":3,"relay_rx_total":10,"n":[1,{"a":null}]})",
        R"( {"event_type":"gateway_core_command_status","k\u0069nd":1,"v":[true,false,-0]} )"})
    s.emplace_back(j, j + std::char_traits<char>::length(j));
  return s;
}

TEST(DecoderFuzz, RandomAndMutatedDatagramsNeverCrashOrOverRead) {
  // A fixed seed repeats the same datagrams on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937_64 rng(20261221);
  const auto start = std::chrono::steady_clock::now();
  const auto budget = std::chrono::seconds(20);
  const auto base = seeds();
  // The unchanged seeds run before the loop, so they are covered however soon the time budget ends
  // it.
  for (const auto& s : base) run_all(s);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 60000; ++round) {
    // Sanitizers slow the decoders, so a slow machine stops early with fewer rounds instead of
    // hanging or failing.
    if (std::chrono::steady_clock::now() - start > budget) break;
    Datagram d;
    // One round in three is pure noise of 0 to 160 bytes; the other two edit a seed one to six
    // times.
    if (round % 3 == 0) {
      d.resize(std::uniform_int_distribution<std::size_t>(0, 160)(rng));
      for (auto& b : d) b = static_cast<std::uint8_t>(byte(rng));
    } else {
      d = base[rng() % base.size()];
      const int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0:
            if (!d.empty()) d[rng() % d.size()] = static_cast<std::uint8_t>(byte(rng));
            break;
          case 1:
            if (!d.empty()) d.erase(d.begin() + static_cast<long>(rng() % d.size()));
            break;
          case 2:
            // The position may equal the size, so a byte can be appended and a datagram emptied by
            // earlier edits can grow again.
            d.insert(d.begin() + static_cast<long>(rng() % (d.size() + 1)),
                     static_cast<std::uint8_t>(byte(rng)));
            break;
          default:
            // The new size runs from 0 to one more than the old: 13 bytes become 0 to 14, and an
            // added byte is zero.
            d.resize(rng() % (d.size() + 2));
            break;
        }
      }
    }
    run_all(d);
  }
  SUCCEED();
}

}  // namespace
}  // namespace tzor::ops_protocol
