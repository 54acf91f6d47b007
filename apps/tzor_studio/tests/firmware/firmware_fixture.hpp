#pragma once
// Shared pieces of the firmware tests: a temp library, a local bare git repository with a
// manifest and images, and the golden-file comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tzor/base/hash.hpp>

#include "firmware/firmware_source.hpp"
#include "test_support.hpp"

namespace tzor::studio::firmware::test {

namespace fs = std::filesystem;
using tzor::studio::testing::read_file;
using tzor::studio::testing::TempDir;

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Fixture set-up only; the library itself never goes through a shell.
inline int sh(const std::string& command) {
  return std::system(("{ set -e; " + command + "; } >/dev/null 2>&1").c_str());
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline FirmwareDeps deps_for(const fs::path& app_dir) {
  FirmwareDeps d = default_firmware_deps();
  d.app_data_dir = [app_dir] { return std::optional<fs::path>(app_dir); };
  return d;
}

inline FirmwareSourceConfig git_source(const std::string& url, const std::string& branch = "") {
  return {"git", url, branch, "", ""};
}

inline FirmwareSourceConfig download_source(const std::string& manifest_url) {
  return {"bitbucket_downloads", "", "", "", manifest_url};
}

struct Image {
  std::string version, commit, file;  // file: path inside the work tree
  bool recommended = false;
  std::string published_at = "2024-01-01";
  std::string bytes;
};

inline std::string manifest_for(const std::vector<Image>& images, int schema = 1) {
  std::string m = "{\"schema_version\": " + std::to_string(schema) + ", \"artifacts\": [";
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& im = images[i];
    if (i) m += ",";
    m += R"({"target":"core_eda","channel":"production","version":")" + im.version +
         R"(","commit":")" + im.commit + R"(","recommended":)" +
         (im.recommended ? "true" : "false") + R"(,"published_at":")" + im.published_at +
         R"(","bin_path":")" + im.file + R"(","sha256":")" + base::sha256_hex(im.bytes) + "\"}";
  }
  return m + "]}";
}

// A bare origin.git and a work tree that pushes to it.
struct GitRepo {
  TempDir dir;
  fs::path origin = dir.path / "origin.git";
  fs::path work = dir.path / "work";
  std::string url() const { return "file://" + origin.string(); }

  GitRepo() {
    EXPECT_EQ(0, sh("git init -q --bare -b main '" + origin.string() +
                    "' && git init -q -b main '" + work.string() + "' && cd '" + work.string() +
                    "' && git config user.email t@example.test && git config user.name t"));
  }
  // Commits the images and the manifest (or `manifest` as given) and pushes.
  void publish(const std::vector<Image>& images, const std::string& manifest = "") {
    for (const auto& im : images) write_file(work / im.file, im.bytes);
    write_file(work / "dist/core_eda/firmware_manifest.json",
               manifest.empty() ? manifest_for(images) : manifest);
    EXPECT_EQ(0,
              sh("cd '" + work.string() + "' && git add -A && git commit -q -m c && git push -q '" +
                 origin.string() + "' main"));
  }
  std::string head() const {
    std::string out;
    FILE* p = ::popen(("git -C '" + origin.string() + "' rev-parse main").c_str(), "r");
    char buf[128];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
};

// The exact bytes; on a mismatch the actual output is written beside the golden file.
inline void expect_golden(const std::string& name, const std::string& actual) {
  const fs::path golden = fs::path(TZOR_FIRMWARE_GOLDEN_DIR) / name;
  const std::string expected = read_file(golden);
  if (expected != actual) {
    write_file(fs::path(golden.string() + ".actual"), actual);
    ADD_FAILURE() << "golden mismatch for " << name << "; actual written beside it";
  }
}

}  // namespace tzor::studio::firmware::test
