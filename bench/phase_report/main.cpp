// Phase report PDF: render time at 6, 1,000 and 10,000 stages as ratios to two references in
// the same run, the PDF size, the time to turn the bytes into the JSON array of integers the
// desktop command answers, and the whole export job on a store holding 10,000 buckets.
//
// References:
//   floor  - the same content-stream bytes, appended by a bare loop with std::to_chars into one
//            reserved buffer (the operations are read back from the rendered file beforehand);
//   hpdf   - libhpdf drawing the same operations (same fonts, colours, coordinates),
//            uncompressed, saved to memory; it has no layers. Built only with libhpdf-dev.
//
// Last, the job through tools/phase_report_pdf on the same store.
//
// Usage: bench_phase_report [--reps N]

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/base/clock.hpp"
#include "tzor/base/process.hpp"
#include "tzor/ops_runtime/phase_report.hpp"
#include "tzor/ops_store/buckets.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/store.hpp"

#ifdef TZOR_BENCH_HAVE_HPDF
#include <hpdf.h>
#endif

namespace {

using namespace tzor::ops_runtime::phase_report;
using tzor::ops_store::PhaseScoreBucket;

// Row order in workload follows this array, so a report of 6 stages holds exactly these names and
// larger ones continue with "stage_6", "stage_7" and so on.
constexpr std::string_view kKnown[6] = {"preparation", "anticipation", "active",
                                        "recovery",    "cooldown",     "offboarding"};

// The six known names first, then unknown ones; every value plotted and varying; count 3.
std::vector<PhaseScoreBucket> workload(std::size_t n) {
  std::vector<PhaseScoreBucket> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The means derive from the index alone, so each run sees the same data. For i = 1 they are hr
    // 67.3, rr 713.7 and motion 0.47; fmod keeps hr in 60 to 100 and rr in 700 to 1000.
    const double k = static_cast<double>(i);
    const double hr = 60 + std::fmod(k * 7.3, 40), rr = 700 + std::fmod(k * 13.7, 300),
                 mo = 0.1 + std::fmod(k * 0.37, 2);
    PhaseScoreBucket b;
    b.session_id = 1;
    b.device_id = 1;
    b.stage = i < 6 ? std::string(kKnown[i]) : "stage_" + std::to_string(i);
    b.count = 3;
    b.sum_hr = 3 * hr;
    b.sum_rr = 3 * rr;
    b.sum_motion = 3 * mo;
    // Sums are built backwards from the mean. With count 3, sum_sq - sum * sum / count is 3 * hr *
    // hr + 6 - 3 * hr * hr = 6, so the spread is above zero for each stage; the 60 and 0.03 below
    // do the same for rr and motion.
    b.sum_sq_hr = 3 * hr * hr + 6;
    b.sum_sq_rr = 3 * rr * rr + 60;
    b.sum_sq_motion = 3 * mo * mo + 0.03;
    rows.push_back(std::move(b));
  }
  return rows;
}

PhaseReport report_of(std::size_t n) {
  // The time is the same instant that main gives to FakeClock and to the tool's --now-ms, so all
  // three paths report on one fixed moment.
  PhaseReport r{1, 1, {}, 1'714'572'239'999};
  for (auto& b : workload(n)) r.stages.push_back(summarize_bucket(std::move(b)));
  sort_stage_summaries(r.stages);
  return r;
}

// One operation of a content stream: its numeric operands, an optional name or string operand
// (a string kept escaped, as written) and the operator.
enum class Kind : std::uint8_t { Bdc, Emc, Rg, RgStroke, W, Re, F, S, M, L, Bt, Tf, Td, Tj, Et };

// Filled by read_ops and replayed by floor_render and hpdf_render. Names and strings stay apart
// from the numbers, so nums[0] is the first numeric operand even for Tf, whose font name comes
// before the size.
struct Op {
  Kind kind = Kind::Emc;
  std::uint8_t count = 0;
  // Four slots suit the widest operator in use, re, with x, y, width and height.
  float nums[4] = {0, 0, 0, 0};
  std::string name;  // "/F1" for Tf, "/L0" for BDC
  std::string str;   // escaped literal body for Tj
};

struct PageOps {
  std::vector<Op> ops;
  // Length of the page's content stream; floor_render adds these up to reserve its buffer once.
  std::size_t bytes = 0;
};

// Maps an operator token to its Kind by exact, case-sensitive match: "rg" sets the fill colour and
// "RG" the stroke colour. An operator outside the table ends the program, because neither
// reference could replay it.
Kind kind_of(std::string_view op) {
  static constexpr std::pair<std::string_view, Kind> kOps[] = {
      {"BDC", Kind::Bdc}, {"EMC", Kind::Emc}, {"rg", Kind::Rg}, {"RG", Kind::RgStroke},
      {"w", Kind::W},     {"re", Kind::Re},   {"f", Kind::F},   {"S", Kind::S},
      {"m", Kind::M},     {"l", Kind::L},     {"BT", Kind::Bt}, {"Tf", Kind::Tf},
      {"Td", Kind::Td},   {"Tj", Kind::Tj},   {"ET", Kind::Et}};
  for (const auto& [text, kind] : kOps)
    if (text == op) return kind;
  std::fprintf(stderr, "unexpected operator %.*s\n", static_cast<int>(op.size()), op.data());
  std::exit(1);
}

// PDF content is postfix, so operands gather in cur until an operator closes the operation. "0.5 0
// 0 rg" stores 0.5, 0 and 0 with count 3, then becomes one Op of kind Rg.
std::vector<PageOps> read_ops(const std::vector<std::uint8_t>& pdf) {
  const std::string_view s(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  std::vector<PageOps> pages;
  // Only streams that open with an /OC marker are taken as page content; other streams in the file
  // are passed over. This works on plain bytes, so the content must be uncompressed.
  for (std::size_t at = 0; (at = s.find("stream\n/OC ", at)) != std::string_view::npos;) {
    // Skips the 7 characters of "stream" and its newline, so the content starts at the slash of
    // /OC.
    const std::size_t begin = at + 7;
    const std::size_t end = s.find("\nendstream", begin);
    const std::string_view c = s.substr(begin, end - begin);
    PageOps page;
    page.bytes = c.size();
    Op cur;
    for (std::size_t i = 0; i < c.size();) {
      if (c[i] == ' ' || c[i] == '\n') {
        ++i;
        continue;
      }
      if (c[i] == '(') {
        // Finds the closing parenthesis. A backslash jumps two characters, so an escaped ")" does
        // not end the string: (a\)b) is stored as a\)b, still escaped, which lets floor_render
        // write back the same bytes.
        std::size_t j = i + 1;
        while (c[j] != ')') j += c[j] == '\\' ? 2 : 1;
        cur.str = std::string(c.substr(i + 1, j - i - 1));
        i = j + 1;
        continue;
      }
      std::size_t j = i;
      while (j < c.size() && c[j] != ' ' && c[j] != '\n') ++j;
      const std::string_view tok = c.substr(i, j - i);
      i = j;
      if (tok[0] == '/') {
        cur.name = std::string(tok);  // "/OC /L0 BDC" keeps the property name
      } else if (tok[0] == '-' || tok[0] == '.' || (tok[0] >= '0' && tok[0] <= '9')) {
        float v = 0;
        // from_chars ignores the locale, so the decimal point is read the same way on any machine.
        std::from_chars(tok.data(), tok.data() + tok.size(), v);
        cur.nums[cur.count++] = v;
      } else {
        cur.kind = kind_of(tok);
        page.ops.push_back(std::move(cur));
        // Starts the next operation with no operands; otherwise count would carry on from the last
        // one.
        cur = Op{};
      }
    }
    pages.push_back(std::move(page));
    at = end;
  }
  return pages;
}

// Writes up to four decimals without trailing zeros: 12.5 becomes "12.5000", then "12.5"; 3
// becomes "3.0000", then "3". The result has to match the renderer's own number format, or the
// byte comparison in main fails.
inline void put_num(std::string& out, float v) {
  // Room for the longest float in fixed form: a sign, 39 digits, the point and 4 decimals make 45
  // characters.
  char buf[48];
  char* e = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4).ptr;
  while (e[-1] == '0') --e;
  if (e[-1] == '.') --e;
  // A tiny negative such as -0.00001 rounds to "-0.0000" and is stripped to "-0"; it is written as
  // plain "0".
  if (e - buf == 2 && buf[0] == '-' && buf[1] == '0') {
    out += '0';
    return;
  }
  out.append(buf, e);
}

inline void put_nums(std::string& out, const Op& o) {
  for (std::uint8_t k = 0; k < o.count; ++k) {
    put_num(out, o.nums[k]);
    out += ' ';
  }
}

// The floor: the content bytes of every page appended by a bare loop.
std::size_t floor_render(const std::vector<PageOps>& pages, std::string& out) {
  std::size_t total = 0;
  for (const auto& p : pages) total += p.bytes;
  // clear keeps the capacity, so after the first call the timed runs append without allocating.
  out.clear();
  out.reserve(total);
  for (const auto& p : pages) {
    for (const Op& o : p.ops) {
      switch (o.kind) {
        case Kind::Bdc:
          out += "/OC ";
          out += o.name;
          out += " BDC\n";
          break;
        case Kind::Emc:
          out += "EMC\n";
          break;
        case Kind::Rg:
          put_nums(out, o);
          out += "rg\n";
          break;
        case Kind::RgStroke:
          put_nums(out, o);
          out += "RG\n";
          break;
        case Kind::W:
          put_nums(out, o);
          out += "w\n";
          break;
        case Kind::Re:
          put_nums(out, o);
          // Path and text operators end in a space and the closing ones in a newline. These
          // separators are part of the format being matched, so changing one here breaks the
          // comparison in main.
          out += "re ";
          break;
        case Kind::F:
          out += "f\n";
          break;
        case Kind::S:
          out += "S\n";
          break;
        case Kind::M:
          put_nums(out, o);
          out += "m ";
          break;
        case Kind::L:
          put_nums(out, o);
          out += "l ";
          break;
        case Kind::Bt:
          out += "BT ";
          break;
        case Kind::Tf:
          // Tf is the one operator here that takes a name and a number: the font goes first, then
          // the size, as in "/F1 9 Tf ".
          out += o.name;
          out += ' ';
          put_nums(out, o);
          out += "Tf ";
          break;
        case Kind::Td:
          put_nums(out, o);
          out += "Td ";
          break;
        case Kind::Tj:
          out += '(';
          out += o.str;
          out += ") Tj ";
          break;
        case Kind::Et:
          out += "ET\n";
          break;
      }
    }
  }
  return out.size();
}

#ifdef TZOR_BENCH_HAVE_HPDF
void hpdf_error(HPDF_STATUS, HPDF_STATUS, void*) {}

std::string unescape(const std::string& s) {
  std::string out;
  // Drops the backslash and keeps the character after it, so a\)b becomes a)b. libhpdf takes plain
  // text and does its own escaping when it writes the string.
  for (std::size_t i = 0; i < s.size(); ++i) out += s[i] == '\\' ? s[++i] : s[i];
  return out;
}

// libhpdf drawing the same operations, uncompressed, saved to memory.
std::size_t hpdf_render(const std::vector<PageOps>& pages, std::vector<std::uint8_t>& out) {
  HPDF_Doc pdf = HPDF_New(hpdf_error, nullptr);
  // Compression is off so that deflate time does not enter the comparison.
  HPDF_SetCompressionMode(pdf, HPDF_COMP_NONE);
  HPDF_SetInfoAttr(pdf, HPDF_INFO_TITLE, "Session 1 / Device 1");
  HPDF_Font fonts[2] = {HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding"),
                        HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding")};
  for (const auto& p : pages) {
    HPDF_Page page = HPDF_AddPage(pdf);
    // A4 in points: 210 by 297 mm at 72 points to the inch.
    HPDF_Page_SetWidth(page, 595.2756f);
    HPDF_Page_SetHeight(page, 841.8898f);
    for (const Op& o : p.ops) {
      const auto& n = o.nums;
      switch (o.kind) {
        case Kind::Rg:
          HPDF_Page_SetRGBFill(page, n[0], n[1], n[2]);
          break;
        case Kind::RgStroke:
          HPDF_Page_SetRGBStroke(page, n[0], n[1], n[2]);
          break;
        case Kind::W:
          HPDF_Page_SetLineWidth(page, n[0]);
          break;
        case Kind::Re:
          HPDF_Page_Rectangle(page, n[0], n[1], n[2], n[3]);
          break;
        case Kind::F:
          HPDF_Page_Fill(page);
          break;
        case Kind::S:
          HPDF_Page_Stroke(page);
          break;
        case Kind::M:
          HPDF_Page_MoveTo(page, n[0], n[1]);
          break;
        case Kind::L:
          HPDF_Page_LineTo(page, n[0], n[1]);
          break;
        case Kind::Bt:
          HPDF_Page_BeginText(page);
          break;
        case Kind::Tf:
          // /F2 selects the bold face and other names the regular one; n[0] is the size, since the
          // name is not among the numbers.
          HPDF_Page_SetFontAndSize(page, fonts[o.name == "/F2" ? 1 : 0], n[0]);
          break;
        case Kind::Td:
          HPDF_Page_MoveTextPos(page, n[0], n[1]);
          break;
        case Kind::Tj:
          HPDF_Page_ShowText(page, unescape(o.str).c_str());
          break;
        case Kind::Et:
          HPDF_Page_EndText(page);
          break;
        case Kind::Bdc:
        case Kind::Emc:
          break;  // libhpdf has no optional content groups
      }
    }
  }
  HPDF_SaveToStream(pdf);
  // size goes into the read as the room in out and comes back as the bytes delivered, so out is
  // resized first.
  HPDF_UINT32 size = HPDF_GetStreamSize(pdf);
  out.resize(size);
  HPDF_ReadFromStream(pdf, out.data(), &size);
  HPDF_Free(pdf);
  return size;
}
#endif

// The desktop command answers the bytes as a JSON array of integers.
std::size_t json_array(const std::vector<std::uint8_t>& bytes, std::string& out) {
  out.clear();
  // A byte takes at most three digits and a comma, plus the two brackets. Bytes 0 and 255 give
  // [0,255], 7 characters within the 10 reserved.
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    // The byte type picks the integer form of to_chars, so 65 is written as "65" and not as the
    // letter A.
    out.append(buf, std::to_chars(buf, buf + sizeof buf, bytes[i]).ptr);
  }
  out += ']';
  return out.size();
}

// Results are added to a volatile, so the compiler has to keep the calls being timed.
volatile std::size_t g_sink = 0;

// Median seconds of `reps` runs (after one warm-up).
double time_it(int reps, const std::function<std::size_t()>& f) {
  // The untimed first run also lets reused output buffers grow to their final size.
  g_sink = g_sink + f();
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const auto a = std::chrono::steady_clock::now();
    g_sink = g_sink + f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  // Needs reps of at least 1, which main ensures. 15 runs give the eighth fastest; an even count
  // takes the upper of the two middle values, so 4 runs give the third.
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 15;
  // The bound keeps argv[i + 1] valid, so a trailing --reps without a value is ignored. Text that
  // atoi cannot read gives 0, which is raised to 1.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));

  std::printf("%-8s %12s %12s %9s %12s %9s %10s %12s\n", "stages", "render_ms", "floor_ms",
              "x_floor", "hpdf_ms", "x_hpdf", "pdf_bytes", "json_ms");
  for (std::size_t n : {std::size_t{6}, std::size_t{1000}, std::size_t{10000}}) {
    const PhaseReport report = report_of(n);
    const auto bytes = render_phase_report_pdf(report);
    if (!bytes) return 1;
    const auto ops = read_ops(*bytes);
    std::string floor_out;
    floor_render(ops, floor_out);
    // The floor writes exactly the content streams of the file.
    std::string content;
    {
      const std::string_view s(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      // Cuts out the same byte ranges as read_ops, with the same markers; the two scans must
      // change together.
      for (std::size_t at = 0; (at = s.find("stream\n/OC ", at)) != std::string_view::npos;) {
        const std::size_t end = s.find("\nendstream", at);
        content += s.substr(at + 7, end - at - 7);
        at = end;
      }
    }
    // Checked before timing: a match shows that parsing lost nothing and that the floor does the
    // same output work as the renderer.
    if (content != floor_out) {
      std::fprintf(stderr, "floor bytes differ from the rendered content at %zu stages\n", n);
      return 1;
    }
    // The result is dereferenced directly because the same report has already rendered once above.
    const double render = time_it(reps, [&] { return render_phase_report_pdf(report)->size(); });
    const double floor = time_it(reps, [&] { return floor_render(ops, floor_out); });
    // Stays 0 when built without libhpdf, and the ratio column then prints 0 too.
    double hpdf = 0;
#ifdef TZOR_BENCH_HAVE_HPDF
    std::vector<std::uint8_t> hpdf_out;
    hpdf = time_it(reps, [&] { return hpdf_render(ops, hpdf_out); });
#endif
    std::string json;
    const double js = time_it(reps, [&] { return json_array(*bytes, json); });
    std::printf("%-8zu %12.3f %12.3f %9.2f %12.3f %9.2f %10zu %12.3f\n", n, render * 1e3,
                floor * 1e3, render / floor, hpdf * 1e3, hpdf > 0 ? render / hpdf : 0.0,
                bytes->size(), js * 1e3);
  }

  // The whole job on a store holding 10,000 buckets.
  const std::filesystem::path dir = TZOR_BENCH_PHASE_REPORT_DIR;
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "phase_report_bench.sqlite").string();
  // The SQLite side files go as well as the database, since a leftover journal or log belongs to
  // the old store. Removing a file that does not exist is not an error.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    std::filesystem::remove(path + suffix);
  {
    auto conn = tzor::ops_store::open_store(path);
    if (!conn) return 1;
    // One transaction for the 10,000 upserts; without it SQLite would commit each row on its own
    // and the set-up would be far slower.
    if (!conn->exec("BEGIN")) return 1;
    for (const auto& b : workload(10000))
      if (!tzor::ops_store::upsert_phase_score_bucket(*conn, 1, 1, b.stage, b.count, b.sum_hr,
                                                      b.sum_rr, b.sum_motion, b.sum_sq_hr,
                                                      b.sum_sq_rr, b.sum_sq_motion))
        return 1;
    if (!conn->exec("COMMIT")) return 1;
  }
  // Holds for the rest of main, but only inside this process; the tool runs as a separate process
  // and gets the same instant through --now-ms.
  tzor::base::FakeClock clock(1'714'572'239'999);
  tzor::base::ScopedClock scope(clock);
  // The whole job is slower, so it runs a third as often, but at least 3 times: the default 15
  // gives 5 runs.
  const double job = time_it(std::max(3, reps / 3), [&] {
    auto r = export_participant_pdf_blocking(path, "1", "1");
    return r ? r->size() : 0;
  });
  std::printf("job on 10000 buckets: %.3f ms\n", job * 1e3);

  // The same through the developer tool, process start and file write included.
  const std::string out = (dir / "phase_report_bench.pdf").string();
  // Same store, session, device and instant as the job above, so the difference between the two
  // times is mainly process start and file write.
  const std::vector<std::string> tool_argv = {TZOR_BENCH_PHASE_REPORT_TOOL,
                                              "--store",
                                              path,
                                              "--session",
                                              "1",
                                              "--device",
                                              "1",
                                              "--out",
                                              out,
                                              "--now-ms",
                                              "1714572239999"};
  const double tool = time_it(std::max(3, reps / 3), [&] {
    const auto r = tzor::base::run_program(tool_argv, std::chrono::seconds(60));
    return static_cast<std::size_t>(r && r->exit_code == 0 ? 1 : 0);
  });
  std::printf("phase_report_pdf on 10000 buckets: %.3f ms\n", tool * 1e3);
  return 0;
}
