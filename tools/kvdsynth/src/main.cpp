// kvdsynth: writes synthetic .kvd sessions with their expected decode.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "generator.hpp"

namespace {
// "A:B:…" split at its colons into exactly `count` fields.
std::vector<std::string> fields(const std::string& v, std::size_t count, const std::string& flag) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const auto colon = v.find(':', from);
    // On the last field `colon` is npos, so the count is a huge number that substr clamps to the
    // end of the string. "10:20:end" gives "10" (from 0), "20" (from 3) and "end" (from 6).
    out.push_back(v.substr(from, colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  // Empty pieces count as fields: "5:" yields "5" and "", which passes for a count of 2, and the
  // empty piece then fails in the caller's std::stod. An empty string yields one empty field.
  if (out.size() != count)
    throw std::invalid_argument(flag + " takes " + std::to_string(count) + " fields");
  return out;
}

// "A:B:C" as three numbers.
std::array<double, 3> triple(const std::string& flag, const std::string& v) {
  const auto f = fields(v, 3, flag);
  return {std::stod(f[0]), std::stod(f[1]), std::stod(f[2])};
}

// Returns the exit status 2 so that callers can write `return usage()`. The text goes to stderr,
// which leaves stdout to scenario names and results.
int usage() {
  std::fputs(
      "usage: kvdsynth --out DIR [--scenario NAME]... [--all] [--list] [--seed N]\n"
      "                [--duration SECONDS] [--scl-counts-per-us X] [--drift-ppm X]\n"
      "                [--ads-ms 1|2|4] [--lead-noise-mv X] [--ectopy] [--lead-off S:E]...\n"
      "                [--first-tick MS] [--breath-swing-ohm X] [--breath-jitter X]\n"
      "                [--exercise S:E:HR:BREATHS]... [--irregular-rr S:E]...\n"
      "                [--breath-irregular S:E]... [--apnea S:E]... [--z-flat S:E]...\n"
      "                [--rr-sine MEAN:AMP:F]... [--rr-jitter X] [--icg-fixed]\n"
      "                [--walk S:E:HZ]... [--climb S:E:METRES]... [--motion-ms 4|10|20]\n"
      "                [--no-motion]\n",
      stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> names;
  std::string out;
  // One options object collects every flag and is used for all scenarios of the run. A repeated
  // single-value flag overwrites the earlier value, while span and triple flags append.
  kvdsynth::GenOptions opt;
  bool list = false;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      // `a` refers to the flag's own element, so it still names the flag after value() has moved
      // `i` on. `args` must not be resized inside the loop, or this reference would dangle.
      const std::string& a = args[i];
      // Consumes the next argument by advancing `i`, so the loop's own ++i then lands on the
      // following flag. Call it once per value needed. The argument is taken as it stands, even if
      // it starts with "--".
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
        return args[++i];
      };
      if (a == "--out") {
        out = value();
      } else if (a == "--scenario") {
        names.push_back(value());
      } else if (a == "--all") {
        // Appends to the names already given, without removing duplicates, so a scenario also
        // named by --scenario is generated twice.
        for (auto& n : kvdsynth::default_scenarios()) names.push_back(n);
      } else if (a == "--list") {
        list = true;
      } else if (a == "--seed") {
        opt.seed = std::stoull(value());
      } else if (a == "--duration") {
        opt.duration_s = std::stod(value());
      } else if (a == "--scl-counts-per-us") {
        opt.scl_counts_per_us = std::stod(value());
      } else if (a == "--drift-ppm") {
        opt.drift_ppm = std::stod(value());
      } else if (a == "--ads-ms") {
        opt.ads_ms = std::stoi(value());
        if (opt.ads_ms != 1 && opt.ads_ms != 2 && opt.ads_ms != 4)
          throw std::invalid_argument("--ads-ms takes 1, 2 or 4");
      } else if (a == "--lead-noise-mv") {
        opt.lead_noise_mv = std::stod(value());
      } else if (a == "--rr-sine") {
        const auto t = triple(a, value());
        opt.rr_sines.push_back({t[0], t[1], t[2]});
      } else if (a == "--rr-jitter") {
        opt.rr_jitter = std::stod(value());
      } else if (a == "--icg-fixed") {
        opt.icg_fixed = true;
      } else if (a == "--walk" || a == "--climb") {
        const auto t = triple(a, value());
        // The negated comparisons also reject NaN, which std::stod accepts as input. "10:10:2"
        // fails too, since the end must lie strictly after the start.
        if (!(t[1] > t[0]) || !(t[2] > 0))
          throw std::invalid_argument(a + " needs S < E and a positive value");
        (a == "--walk" ? opt.walks : opt.climbs).push_back({t[0], t[1], t[2]});
      } else if (a == "--motion-ms") {
        opt.motion_ms = std::stoi(value());
        if (*opt.motion_ms != 4 && *opt.motion_ms != 10 && *opt.motion_ms != 20)
          throw std::invalid_argument("--motion-ms takes 4, 10 or 20");
      } else if (a == "--no-motion") {
        opt.no_motion = true;
      } else if (a == "--ectopy") {
        opt.ectopy = true;
      } else if (a == "--first-tick") {
        opt.first_tick = static_cast<std::uint32_t>(std::stoul(value()));
      } else if (a == "--breath-swing-ohm") {
        opt.breath_swing_ohm = std::stod(value());
      } else if (a == "--breath-jitter") {
        opt.breath_jitter = std::stod(value());
      } else if (a == "--exercise") {
        const auto f = fields(value(), 4, a);
        opt.exercise.push_back(
            {std::stod(f[0]), std::stod(f[1]), std::stod(f[2]), std::stod(f[3])});
      } else if (a == "--irregular-rr" || a == "--breath-irregular" || a == "--apnea" ||
                 a == "--z-flat") {
        const auto f = fields(value(), 2, a);
        // The end "end" becomes an empty optional, so "30:end" gives a span from 30 with no end
        // value. The number is wrapped in std::optional because nullopt and a plain double have no
        // common type for the conditional. The chain below then picks the list that belongs to the
        // flag.
        const kvdsynth::Span sp{std::stod(f[0]),
                                f[1] == "end" ? std::nullopt : std::optional(std::stod(f[1]))};
        (a == "--irregular-rr"       ? opt.irregular_rr
         : a == "--breath-irregular" ? opt.breath_irregular
         : a == "--apnea"            ? opt.apnea
                                     : opt.z_flat)
            .push_back(sp);
      } else if (a == "--lead-off") {
        const std::string v = value();
        const auto colon = v.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("--lead-off takes S:E");
        // As with the spans above, the word "end" stands for no end value: "3:end" stores 3 and
        // nullopt, "3:8" stores 3 and 8.
        const std::string end = v.substr(colon + 1);
        opt.lead_off.emplace_back(
            std::stod(v.substr(0, colon)),
            end == "end" ? std::nullopt : std::optional<double>(std::stod(end)));
      } else {
        return usage();
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvdsynth: %s\n", e.what());
    return usage();
  }
  // Tested only after the whole command line has parsed, so a bad flag still fails with --list
  // present. It comes before the check below because listing needs neither --out nor a scenario.
  if (list) {
    for (auto& n : kvdsynth::all_scenarios()) std::printf("%s\n", n.c_str());
    return 0;
  }
  if (out.empty() || names.empty()) return usage();
  try {
    // Runs in command-line order and stops at the first exception with status 1; scenarios after
    // the failing one are not attempted, and results already printed stay printed.
    for (const auto& n : names) {
      const auto oracle = kvdsynth::generate(n, out, opt);
      std::printf("%s\n", oracle.string().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvdsynth: %s\n", e.what());
    return 1;
  }
  return 0;
}
