/*
 * Feeds random and damaged JSON to the readers and checks properties that must hold for whatever
 * input comes up. Two generators make the texts, one gluing fragments together and one editing a
 * valid document, and each text goes through the tree parser, the writer and two typed readers.
 * Rejecting a text is a normal outcome. What counts as a failure is a crash, an error position
 * outside the text, a tree that changes when written and read back, or two readers that disagree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tzor/json/read.hpp"
#include "tzor/json/typed.hpp"
#include "tzor/json/write.hpp"

namespace tzor::json {
namespace {

// A one-member document with an optional unsigned member left off short arrays, the shape of
// the smallest request bodies.
struct DurationDoc {
  // Stays empty when the member is absent, which is different from a duration of 0.
  std::optional<std::uint64_t> duration_ms;
  static const Doc<DurationDoc>& json_doc() {
    static const Doc<DurationDoc> d("DurationDoc",
                                    {field<&DurationDoc::duration_ms>("duration_ms").left_off()});
    return d;
  }
};

// A record with a required text, an optional text and a map: the reader's record, option and
// map paths in one document.
struct Bundle {
  // The only member here that is not optional or a container, so a text value has to be read into
  // it directly.
  std::string session_id;
  std::optional<std::string> manifest_path;
  std::map<std::string, std::string> artifacts;

  static const Doc<Bundle>& json_doc() {
    static const Doc<Bundle> d("Bundle", {
                                             field<&Bundle::session_id>("session_id"),
                                             field<&Bundle::manifest_path>("manifest_path"),
                                             field<&Bundle::artifacts>("artifacts"),
                                         });
    return d;
  }
};

// Pieces that reach every branch of the reader when glued together at random.
const std::vector<std::string> kPieces = {"{",
                                          "}",
                                          "[",
                                          "]",
                                          ",",
                                          ":",
                                          " ",
                                          "\n",
                                          "\t",
                                          "\r",
                                          "\"",
                                          "\\",
                                          "\\u",
                                          "\\ud800",
                                          "\\udc00",
                                          "\\n",
                                          "null",
                                          "nul",
                                          "true",
                                          "false",
                                          "fals",
                                          "0",
                                          "-",
                                          "-0",
                                          "007",
                                          "1.5",
                                          "1e",
                                          "1e400",
                                          "-1e-400",
                                          "18446744073709551616",
                                          ".",
                                          "e",
                                          "E+",
                                          "\"session_id\"",
                                          "\"artifacts\"",
                                          "\"manifest_path\"",
                                          "\"duration_ms\"",
                                          "\"x\"",
                                          "\xc3\xa9",
                                          "\xff",
                                          "\xed\xa0\x80",
                                          "\xf0\x9f",
                                          "\x01",
                                          "a",
                                          "\"s\"",
                                          "{}",
                                          "[]"};

// The count is of pieces, not bytes, and may be 0, so the empty text is tried as well.
std::string random_text(std::mt19937_64& rng) {
  std::uniform_int_distribution<std::size_t> count(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  const std::size_t n = count(rng);
  for (std::size_t i = 0; i < n; ++i) {
    // About one piece in eight is a single random byte, which reaches values the fixed list does
    // not hold.
    if (rng() % 8 == 0)
      s.push_back(static_cast<char>(byte(rng)));
    else
      s += kPieces[pick(rng)];
  }
  return s;
}

// A valid document with a byte flipped, dropped or repeated.
std::string mutated_document(std::mt19937_64& rng) {
  // Holds the members of both record types plus an unknown one, junk, whose nested value the typed
  // readers have to step over. Small edits leave most of the text intact, so errors turn up deep
  // inside the document and not just at its start.
  std::string s =
      R"({"session_id":"s\u00e9","junk":[1,-2.5e3,{"k":[true,null]}],"manifest_path":null,)"
      R"("artifacts":{"b":"1","a":"\n"},"duration_ms":42})";
  const std::size_t edits = 1 + rng() % 3;
  // The empty check protects the remainder by s.size() below, which would otherwise divide by
  // zero.
  for (std::size_t e = 0; e < edits && !s.empty(); ++e) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 3) {
      case 0:
        // The new byte can equal the old one, so some documents stay valid and exercise the
        // success path.
        s[at] = static_cast<char>(rng() % 256);
        break;
      case 1:
        s.erase(at, 1);
        break;
      default:
        s.insert(at, 1, s[at]);
        break;
    }
  }
  return s;
}

// The text sits in a buffer of exactly its size, so a read past its end is caught by the
// address sanitizer.
void check_one(const std::string& text) {
  // A std::string keeps a terminating zero after its text, which would hide a read one byte too
  // far. This copy has none. An empty text still gets one byte of storage, which the view leaves
  // out.
  std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
  std::copy(text.begin(), text.end(), exact.get());
  const std::string_view view(exact.get(), text.size());

  auto v = parse(view);
  if (v) {
    // Whatever reads must write and read back to the same tree.
    const std::string again = to_string(*v);
    auto back = parse(again);
    ASSERT_TRUE(back.has_value()) << again;
    EXPECT_EQ(*back, *v) << again;
    EXPECT_EQ(to_string(*back), again);
  } else {
    // A column counts within one line, so the size of the whole text bounds it even when the text
    // has several lines.
    EXPECT_LE(v.error().column, text.size());
    EXPECT_FALSE(v.error().message.empty());
  }
  // Reads straight from the text, independently of the tree above. Most texts do not fit the
  // record, so a failure only has its position checked.
  auto bundle = read<Bundle>(view);
  if (!bundle) {
    EXPECT_LE(bundle.error().column, text.size());
  }
  auto timer = read<DurationDoc>(view);
  if (!timer) {
    EXPECT_LE(timer.error().column, text.size());
  } else if (v && v->is_object()) {
    // Both readers agree on the member they share.
    const Value* d = v->find("duration_ms");
    // A missing member gives a null pointer and a JSON null has another kind; both are skipped.
    // Otherwise the optional must hold the same number, and an empty one fails the comparison.
    if (d && d->kind() == Kind::Unsigned) {
      EXPECT_EQ(timer->duration_ms, d->as_unsigned()) << text;
    }
  }
  // Converts from the tree instead of the text. The result is dropped, as the call only has to
  // return without crashing.
  if (v) {
    (void)read_value<Bundle>(*v);
  }
}

TEST(JsonReaderFuzz, RandomAndMutatedInputsNeverCrash) {
  // The fixed seed repeats the same inputs on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937_64 rng(20261221);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The deadline bounds slow builds, such as those with sanitizers, which then cover fewer inputs.
  for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < deadline; ++i) {
    check_one(i % 2 ? random_text(rng) : mutated_document(rng));
    // A failed ASSERT only returns from check_one, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tzor::json
