// kvdsynth: writes synthetic .kvd sessions with their expected decode.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "generator.hpp"

namespace {
int usage() {
  std::fputs(
      "usage: kvdsynth --out DIR [--scenario NAME]... [--all] [--list] [--seed N]\n"
      "                [--duration SECONDS] [--scl-counts-per-us X] [--drift-ppm X]\n",
      stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> names;
  std::string out;
  kvdsynth::GenOptions opt;
  bool list = false;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
        return args[++i];
      };
      if (a == "--out") {
        out = value();
      } else if (a == "--scenario") {
        names.push_back(value());
      } else if (a == "--all") {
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
      } else {
        return usage();
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvdsynth: %s\n", e.what());
    return usage();
  }
  if (list) {
    for (auto& n : kvdsynth::all_scenarios()) std::printf("%s\n", n.c_str());
    return 0;
  }
  if (out.empty() || names.empty()) return usage();
  try {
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
