#pragma once
// Golden texts under tests/golden; on a mismatch the actual text is written beside the test
// binary's working folder as <name>.actual.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tzor::ops_store::testing {

inline void expect_golden(const std::string& name, const std::string& actual) {
  const std::filesystem::path golden = std::filesystem::path(TZOR_STORE_GOLDEN_DIR) / name;
  std::ifstream in(golden, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  if (!in || expected.str() != actual) {
    const auto out = std::filesystem::current_path() / (name + ".actual");
    std::ofstream(out, std::ios::binary) << actual;
    ADD_FAILURE() << "golden " << golden << " differs; actual written to " << out;
  }
}

}  // namespace tzor::ops_store::testing
