/*
 * Supplies the store tests with a temporary folder, SQL helpers that report failures through
 * GoogleTest, and a fixture that joins them into an open store. The helpers turn query results
 * into plain values or one string, so tests can compare table contents directly. The free
 * functions are inline because several test sources include this header.
 */
#pragma once
// A fresh folder per test with a real database file in it.

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tzor/base/hash.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_store::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id separates parallel runs, and the counter separates several folders made
    // within one test. Outside a running test there is no test info, hence the fallback.
    std::string name = "tzor_ops_store_" + std::to_string(::getpid()) + "_" +
                       std::to_string(counter++) + "_" + (info ? info->name() : "x");
    // Names of parameterised tests contain slashes, which would otherwise create nested folders.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    // Process ids are reused, so a folder of the same name may be left from an earlier run.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name = kStoreFileName) const {
    return (path_ / name).string();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void exec(const Connection& conn, const std::string& sql) {
  auto r = conn.exec(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
}

// First column of the first row as integer, or nullopt when NULL / no row.
inline std::optional<std::int64_t> query_int(const Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto v = stmt->column_opt_i64(0);
  // A value of the wrong type gives nullopt just like NULL, and so does a failed step above.
  return v ? *v : std::nullopt;
}

inline std::optional<std::string> query_text(const Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto v = stmt->column_opt_text(0);
  return v ? *v : std::nullopt;
}

// Every row's columns joined by '|', rows joined by '\n'; NULL as "NULL".
inline std::string query_rows(const Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt) return {};
  std::string out;
  // The bound stops a statement that never finishes. A failed step ends the loop as the last row
  // does, so the string then holds the rows read so far.
  for (int guard = 0; guard < 100000; ++guard) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (!out.empty()) out += '\n';
    for (int c = 0; c < stmt->column_count(); ++c) {
      if (c > 0) out += '|';
      switch (stmt->column_type(c)) {
        case ColumnType::Null:
          out += "NULL";
          break;
        case ColumnType::Integer:
          out += std::to_string(*stmt->column_i64(c));
          break;
        case ColumnType::Float: {
          std::ostringstream os;
          // The stream prints six significant digits by default, so 0.1234567 appears as 0.123457.
          os << *stmt->column_f64(c);
          out += os.str();
          break;
        }
        case ColumnType::Text:
          out += *stmt->column_text(c);
          break;
        case ColumnType::Blob: {
          const std::vector<std::byte> blob = *stmt->column_blob(c);
          out += base::hex_lower(
              std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
          break;
        }
      }
    }
  }
  return out;
}

struct StoreFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the connection closes before the folder with its
  // database is removed. Swapping these two would break that.
  TempDir dir;
  Connection conn;
  void SetUp() override {
    auto c = open_store(dir.file());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use the
    // connection without checking it.
    ASSERT_TRUE(c.has_value()) << c.error().message;
    conn = std::move(*c);
  }
};

}  // namespace tzor::ops_store::testing
