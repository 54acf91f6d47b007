/*
 * Finds the cfg and lbl texts that belong to a session and turns them into labels timed relative
 * to the session start. The search tries plain folders near the session path first and tar
 * archives after that, matching names by the first digit run of the session name. The cfg text
 * gives label names by number, and the lbl text gives the start time and the labelled intervals,
 * which are shifted, clipped to the caller's time window and numbered. Failures travel as a chain
 * of messages, outermost context first, which the unchecked entry point logs as one warning.
 */
#include "tzor/api/decode/quillmark.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "../log_bridge.hpp"
#include "tzor/api/decode/calendar.hpp"
#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/format_kvd/text.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::decode {

namespace fs = std::filesystem;
using base::is_valid_utf8;
using base::lower_ascii;
using format_kvd::utf8_lossy;

using Chain = std::vector<std::string>;

// Keys and nesting match to_value, so a field added to one belongs in the other too.
std::string ManagedPelxonLabel::to_json() const {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("leftTime").f64(leftTime);
  w.key("rightTime").f64(rightTime);
  w.key("attributes").begin_object();
  for (const auto& [k, v] : attributes) w.key(k).string(v);
  w.end_object();
  w.key("isTimeLabel").boolean(isTimeLabel);
  w.key("labelnumber").i64(labelnumber);
  w.key("labeltimewidth").f64(labeltimewidth);
  w.end_object();
  return out;
}

json::Value ManagedPelxonLabel::to_value() const {
  json::Object attrs;
  for (const auto& [k, v] : attributes) attrs.emplace(k, v);
  return json::Value::object({{"leftTime", leftTime},
                              {"rightTime", rightTime},
                              {"attributes", json::Value(std::move(attrs))},
                              {"isTimeLabel", isTimeLabel},
                              {"labelnumber", labelnumber},
                              {"labeltimewidth", labeltimewidth}});
}

json::Value QuillmarkLabelImport::to_value() const {
  json::Array ls;
  for (const auto& l : labels) ls.push_back(l.to_value());
  json::Object sets;
  for (const auto& [name, entries] : label_sets) {
    json::Object e;
    // JSON object keys are strings, so the label number is written out as decimal text.
    for (const auto& [num, label] : entries) e.emplace(std::to_string(num), label);
    sets.emplace(name, json::Value(std::move(e)));
  }
  return json::Value::object(
      {{"labels", json::Value(std::move(ls))}, {"label_sets", json::Value(std::move(sets))}});
}

// A chain of "importing a" and "no start" becomes "managed Quillmark import skipped: importing a:
// no start". An empty chain leaves just the prefix.
std::string quillmark_skip_warning(const Chain& chain) {
  std::string msg = "managed Quillmark import skipped: ";
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (k) msg += ": ";
    msg += chain[k];
  }
  return msg;
}

// The run stays text, so leading zeros count in later name matches: "rec_007_12" gives "007".
// Without a digit the result is empty.
std::optional<std::string> first_digit_run(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && !(text[b] >= '0' && text[b] <= '9')) ++b;
  if (b == text.size()) return std::nullopt;
  std::size_t e = b;
  while (e < text.size() && text[e] >= '0' && text[e] <= '9') ++e;
  return std::string(text.substr(b, e - b));
}

// Matches by substring in list order, so "12" also accepts "a123.cfg". Empty digits mean no
// restriction, and the first path is taken.
std::optional<fs::path> find_entry_matching(const std::vector<fs::path>& paths,
                                            std::string_view digits) {
  if (digits.empty()) {
    if (paths.empty()) return std::nullopt;
    return paths.front();
  }
  for (const auto& p : paths)
    if (p.filename().string().find(digits) != std::string::npos) return p;
  return std::nullopt;
}

// The returned data spans point into the image, which must outlive them. Damaged input ends the
// walk early and keeps the members found so far.
std::vector<TarMember> scan_tar_members(std::span<const std::uint8_t> image) {
  std::vector<TarMember> out;
  std::size_t pos = 0;
  constexpr std::size_t kBlock = 512;
  // The steps below keep pos at or under the image size, so this unsigned subtraction cannot wrap.
  while (image.size() - pos >= kBlock) {
    const auto header = image.subspan(pos, kBlock);
    if (std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 0; })) break;
    // A header field ends at its first NUL or at its full width, whichever comes first. It is then
    // trimmed, because numbers may be padded with spaces.
    auto field = [&](std::size_t at, std::size_t len) {
      auto f = header.subspan(at, len);
      const auto nul = std::find(f.begin(), f.end(), std::uint8_t{0});
      const std::string text = utf8_lossy(f.first(static_cast<std::size_t>(nul - f.begin())));
      return std::string(base::trim(text));
    };
    const std::string name = field(0, 100);
    std::string size_text = field(124, 12);
    std::uint64_t size = 0;
    {
      std::string_view s = size_text;
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      bool ok = !s.empty();
      for (char c : s) {
        // Digits are octal. The size is tested before the shift because three more bits on a
        // larger value would push its top bits out.
        if (c < '0' || c > '7' || size > (std::numeric_limits<std::uint64_t>::max() >> 3)) {
          ok = false;
          break;
        }
        size = (size << 3) | static_cast<std::uint64_t>(c - '0');
      }
      // An unreadable size counts as zero: the member is listed with no data, and the walk goes on
      // at the next block.
      if (!ok) size = 0;
    }
    const std::size_t data_at = pos + kBlock;
    // Overflow-checked: the data must lie inside the image.
    if (size > image.size() - data_at) break;
    out.push_back({name, image.subspan(data_at, static_cast<std::size_t>(size))});
    // Data is padded to whole blocks: 700 bytes leave 188 in the last block, so 324 are added to
    // reach 1024. The outer remainder keeps an exact multiple, such as 512, from gaining an extra
    // block.
    const std::uint64_t padded = size + (kBlock - size % kBlock) % kBlock;
    // A last member whose padding is cut off has already been stored; only the walk stops.
    if (padded > image.size() - data_at) break;
    pos = data_at + static_cast<std::size_t>(padded);
  }
  return out;
}

namespace {

constexpr std::int64_t kUsPerDay = 86400LL * 1000000LL;

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// Reads day-month-year/hour:minute:second and returns microseconds on the day count of
// days_from_civil. Each field takes one or two digits, and the whole text must be used up. No time
// zone is applied.
std::expected<std::int64_t, std::string> parse_quillmark_timestamp(std::string_view t) {
  std::size_t i = 0;
  auto number = [&](int& out) -> bool {
    std::size_t n = 0;
    out = 0;
    // Stopping at two digits makes a third one fail the next separator test, or the trailing input
    // test after the seconds.
    while (n < 2 && i < t.size() && t[i] >= '0' && t[i] <= '9') {
      out = out * 10 + (t[i] - '0');
      ++i;
      ++n;
    }
    return n > 0;
  };
  auto sep = [&](char c) {
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  // These start without values. The chain below stops at its first failure, so they are read only
  // once every one has been set.
  int d, mo, y, h, mi, s;
  if (!number(d) || !sep('-') || !number(mo) || !sep('-') || !number(y) || !sep('/') ||
      !number(h) || !sep(':') || !number(mi) || !sep(':') || !number(s))
    return std::unexpected("input does not match the pattern %d-%m-%y/%H:%M:%S");
  if (i != t.size()) return std::unexpected("trailing input after the timestamp");
  // Two-digit years split at 69: 68 becomes 2068 and 69 becomes 1969.
  const int year = y < 69 ? 2000 + y : 1900 + y;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12) return std::unexpected("month out of range");
  // The year must be resolved first, since it decides February: 29 days for 24 (2024), 28 for 23
  // (2023).
  const int dim = kDays[mo - 1] + (mo == 2 && leap(year) ? 1 : 0);
  if (d < 1 || d > dim) return std::unexpected("day out of range");
  // The fields were built from digits alone and cannot be negative, so upper limits are enough.
  if (h > 23 || mi > 59 || s > 59) return std::unexpected("time out of range");
  return decode::days_from_civil(year, static_cast<unsigned>(mo), static_cast<unsigned>(d)) *
             kUsPerDay +
         (static_cast<std::int64_t>(h) * 3600 + mi * 60 + s) * 1000000LL;
}

namespace {

// The two file texts plus a description of where they came from, used in error messages.
struct Pair {
  std::string cfg, lbl, source;
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A root such as "/" or an empty path has no parent. A bare relative name like "a" does have one,
// the empty path.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.relative_path().empty()) return std::nullopt;
  return p.parent_path();
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::expected<std::vector<std::uint8_t>, std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<std::uint8_t> bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (in.bad()) return std::unexpected(std::string("read error"));
  return bytes;
}

// Invalid UTF-8 is an error for files in a folder, while archive_pair substitutes the bad bytes
// and carries on.
std::expected<std::string, Chain> read_text(const fs::path& p) {
  auto b = read_all(p);
  if (!b) return std::unexpected(Chain{"reading " + p.string(), b.error()});
  std::string s(b->begin(), b->end());
  if (!is_valid_utf8(s))
    return std::unexpected(Chain{"reading " + p.string(), "stream did not contain valid UTF-8"});
  return s;
}

// Has three outcomes: a pair, an empty optional when this folder lacks one half, which lets the
// caller look further, and an error chain, which ends its search.
std::expected<std::optional<Pair>, Chain> folder_pair(const fs::path& folder,
                                                      const std::string& digits) {
  std::vector<fs::path> cfgs, lbls;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(Chain{"reading " + folder.string(), ec.message()});
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(Chain{ec.message()});
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (!is_valid_utf8(name) || name.starts_with('.')) continue;
    const std::string low = lower_ascii(name);
    if (ends_with(low, ".cfg"))
      cfgs.push_back(p);
    else if (ends_with(low, ".lbl"))
      lbls.push_back(p);
  }
  // A failed increment turns the iterator into the end iterator, so the loop exits before its own
  // check can run. The error is caught here.
  if (ec) return std::unexpected(Chain{ec.message()});
  // Each half is matched on its own. With several candidates, the order in which the directory
  // lists them decides.
  auto cfg = find_entry_matching(cfgs, digits);
  if (!cfg) return std::nullopt;
  auto lbl = find_entry_matching(lbls, digits);
  if (!lbl) return std::nullopt;
  auto c = read_text(*cfg);
  if (!c) return std::unexpected(c.error());
  auto l = read_text(*lbl);
  if (!l) return std::unexpected(l.error());
  return Pair{std::move(*c), std::move(*l), cfg->string() + " + " + lbl->string()};
}

// Follows the same outcomes as folder_pair, but compares the digits with the full member path, so
// "s12/a.cfg" matches "12" through its directory.
std::expected<std::optional<Pair>, Chain> archive_pair(const fs::path& archive,
                                                       const std::string& digits) {
  auto image = read_all(archive);
  if (!image) return std::unexpected(Chain{"reading " + archive.string(), image.error()});
  struct Member {
    std::string name, text;
  };
  std::vector<Member> cfgs, lbls;
  for (const TarMember& m : scan_tar_members(*image)) {
    const std::string low = lower_ascii(m.name);
    // Member names may use either slash. Only the last component decides whether the entry is
    // hidden.
    const auto cut = low.find_last_of("/\\");
    const std::string_view last =
        cut == std::string::npos ? std::string_view(low) : std::string_view(low).substr(cut + 1);
    if (last.starts_with('.')) continue;
    if (ends_with(low, ".cfg"))
      cfgs.push_back({m.name, utf8_lossy(m.data)});
    else if (ends_with(low, ".lbl"))
      lbls.push_back({m.name, utf8_lossy(m.data)});
  }
  const Member* cfg = nullptr;
  const Member* lbl = nullptr;
  for (const auto& c : cfgs)
    if (digits.empty() || c.name.find(digits) != std::string::npos) {
      cfg = &c;
      break;
    }
  if (!cfg) return std::nullopt;
  for (const auto& l : lbls)
    if (digits.empty() || l.name.find(digits) != std::string::npos) {
      lbl = &l;
      break;
    }
  if (!lbl) return std::nullopt;
  const std::string a = archive.string();
  return Pair{cfg->text, lbl->text, a + "!" + cfg->name + " + " + a + "!" + lbl->name};
}

// Lines at line feeds (a carriage return before one dropped), each trimmed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Letting start equal the size gives text that ends in a line feed a final empty line, and empty
  // text a single one. Callers skip empty lines. The views point into the text.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(base::trim(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Stopping just above the 32-bit maximum keeps v far from overflow and still lets the
    // magnitude of -2147483648 through. The range check after the sign rejects the positive
    // 2147483648.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (neg) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// A line "# Stage" opens a set and "3 Deep  sleep" stores "Deep sleep" under 3 in it; entries
// before any heading go to "Label". Lines without a leading number or without a name are ignored.
LabelSets parse_cfg(std::string_view text) {
  LabelSets sets;
  std::string current = "Label";
  std::vector<std::string_view> tokens;
  for (std::string_view line : lines_of(text)) {
    if (line.empty()) continue;
    if (line.front() == '#') {
      const std::string_view rest = base::trim(line.substr(1));
      if (!rest.empty()) current = std::string(rest);
      continue;
    }
    tokens = base::split_white_space(line);
    if (tokens.empty()) continue;
    const auto number = parse_i32(tokens[0]);
    if (!number) continue;
    std::string name;
    for (std::size_t k = 1; k < tokens.size(); ++k) {
      if (k > 1) name += ' ';
      name.append(tokens[k]);
    }
    if (name.empty()) continue;
    // The set is created on its first entry, so a heading alone leaves nothing behind and no
    // stored set is empty. A repeated number takes the later name.
    sets[current].insert_or_assign(*number, std::move(name));
  }
  return sets;
}

}  // namespace

// The offset and window are in microseconds, as are the label times. A missing pair, a read
// failure, a missing start or a bad timestamp on a used line comes back as an error chain.
std::expected<QuillmarkLabelImport, Chain> import_quillmark_labels_checked(
    const fs::path& session_path, std::string_view session_name, double time_offset_us,
    double min_time_us, double max_time_us) {
  // The session name has priority over the last path component. If neither holds a digit, this
  // stays empty and any cfg and lbl names match.
  std::string digits;
  if (auto d = first_digit_run(session_name)) {
    digits = *d;
  } else {
    const std::string last = session_path.filename().string();
    if (is_valid_utf8(last))
      if (auto d2 = first_digit_run(last)) digits = *d2;
  }

  // For a directory /data/s12 these are /data/s12, /data, /data/Quillmark and /Quillmark.
  std::vector<fs::path> candidates;
  if (is_dir(session_path)) candidates.push_back(session_path);
  if (auto parent = parent_of(session_path)) {
    candidates.push_back(*parent);
    candidates.push_back(*parent / "Quillmark");
    if (auto grand = parent_of(*parent)) candidates.push_back(*grand / "Quillmark");
  }
  // Sorting brings duplicates together for unique. It also sets the search order, which is by path
  // and not by closeness to the session.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  std::optional<Pair> pair;
  for (const auto& c : candidates) {
    if (!is_dir(c)) continue;
    auto r = folder_pair(c, digits);
    // A folder that cannot be read ends the whole import; later candidates are not tried.
    if (!r) return std::unexpected(r.error());
    if (*r) {
      pair = std::move(*r);
      break;
    }
  }
  // Archives are considered only after every folder has failed to give a pair. Candidates need not
  // exist as directories here: /data/Quillmark also stands for /data/Quillmark.tar beside it.
  for (std::size_t k = 0; !pair && k < candidates.size(); ++k) {
    fs::path with_ext = candidates[k];
    with_ext.replace_extension("tar");
    for (const fs::path& archive : {candidates[k] / "Quillmark.tar", with_ext}) {
      if (!is_file(archive)) continue;
      auto r = archive_pair(archive, digits);
      if (!r) return std::unexpected(r.error());
      if (*r) {
        pair = std::move(*r);
        // This leaves only the inner loop; the outer one stops through its test of pair.
        break;
      }
    }
  }
  if (!pair)
    return std::unexpected(
        Chain{fmt::format("no Quillmark cfg/lbl pair found near {} for session {}",
                          session_path.string(), session_name)});

  QuillmarkLabelImport out;
  out.label_sets = parse_cfg(pair->cfg);
  // A cfg without usable entries is a success with no labels, decided before the lbl text is
  // examined.
  if (out.label_sets.empty()) return QuillmarkLabelImport{};

  const std::vector<std::string_view> lines = lines_of(pair->lbl);
  std::vector<std::string_view> tokens;
  std::optional<std::int64_t> start;
  // Label times are relative to the session start, so it is searched for in a separate pass. The
  // first parseable timestamp on an X line containing "Start" wins.
  for (std::string_view line : lines) {
    if (!line.starts_with('X') || line.find("Start") == std::string_view::npos) continue;
    tokens = base::split_white_space(line);
    for (auto tok : tokens)
      if (auto t = parse_quillmark_timestamp(tok)) {
        start = *t;
        break;
      }
    if (start) break;
  }
  const std::string importing = "importing " + pair->source;
  if (!start)
    return std::unexpected(
        Chain{importing, "Quillmark label file does not contain an X ... Start session timestamp"});

  // Labels are resolved against the first set in container order only, though all sets are
  // returned. The references point into out.label_sets, which must not change during the loop.
  const auto& [first_set_name, first_set] = *out.label_sets.begin();
  for (std::string_view line : lines) {
    if (line.empty() || line.front() == '#' || line.front() == 'X') continue;
    tokens = base::split_white_space(line);
    if (tokens.size() < 3) continue;
    // The columns are start, stop and label number. The number is resolved first, so lines with an
    // unknown label are dropped without their timestamps being parsed.
    const auto number = parse_i32(tokens[2]);
    if (!number) continue;
    const auto label = first_set.find(*number);
    if (label == first_set.end()) continue;
    std::int64_t bounds[2];
    for (int k = 0; k < 2; ++k) {
      auto t = parse_quillmark_timestamp(tokens[k]);
      // A malformed time on a line with a known label fails the whole import, not just that line.
      if (!t)
        return std::unexpected(Chain{
            importing,
            fmt::format("parsing Quillmark label {} '{}'", k == 0 ? "start" : "stop", tokens[k]),
            fmt::format("invalid Quillmark timestamp '{}'", tokens[k]), t.error()});
      bounds[k] = *t;
    }
    if (bounds[0] >= bounds[1]) continue;
    // With a start of 10:00:00 and no offset, a label from 10:00:05 to 10:00:08 runs from 5000000
    // to 8000000. A window beginning at 6000000 then moves its left edge to 6000000.
    const double rel_start = static_cast<double>(bounds[0] - *start) + time_offset_us;
    const double rel_stop = static_cast<double>(bounds[1] - *start) + time_offset_us;
    // fmax and fmin ignore a NaN argument, so a NaN window limit leaves that side unclipped.
    const double left = std::fmax(min_time_us, rel_start);
    const double right = std::fmin(max_time_us, rel_stop);
    // Drops labels that lie outside the window or only touch its edge.
    if (!(left < right)) continue;
    ManagedPelxonLabel l;
    l.leftTime = left;
    l.rightTime = right;
    l.attributes.emplace(first_set_name, label->second);
    // Numbers the kept labels from 1 in file order; it is not the number from the cfg text.
    l.labelnumber = static_cast<std::int32_t>(out.labels.size() + 1);
    out.labels.push_back(std::move(l));
  }
  return out;
}

// Never reports failure to the caller: an error is logged and looks like an import without labels.
// Callers that must tell them apart need the checked form.
QuillmarkLabelImport import_quillmark_labels(const fs::path& session_path,
                                             std::string_view session_name, double time_offset_us,
                                             double min_time_us, double max_time_us) {
  auto r = import_quillmark_labels_checked(session_path, session_name, time_offset_us, min_time_us,
                                           max_time_us);
  if (r) return std::move(*r);
  api::detail::log_warning(quillmark_skip_warning(r.error()));
  return {};
}

}  // namespace tzor::api::decode
