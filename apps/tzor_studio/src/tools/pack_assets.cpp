// Build step: packs every file of the packaged UI folder, brotli-compressed (window 22), into a
// C++ table sorted by key. The output is rewritten only when it changes, so an unchanged UI
// does not relink the program.
#include "assets/asset_pack.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pack_assets <folder> <output.cpp>\n";
    return 2;
  }
  fs::path root = argv[1];
  fs::path output = argv[2];
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string key = "/" + fs::relative(it->path(), root).generic_string();
      files.emplace_back(key, it->path());
    }
  } else {
    std::cerr << "pack_assets: " << root << " does not exist; packing no pages\n";
  }
  std::sort(files.begin(), files.end());

  std::ostringstream src;
  src << "// Generated from the packaged UI folder; do not edit.\n"
         "#include \"assets/asset_store.hpp\"\n\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string packed = tzor::studio::brotli_compress_asset(read_file(files[i].second));
    src << "const unsigned char kAsset" << i << "[] = {";
    for (std::size_t k = 0; k < packed.size(); ++k) {
      if (k % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(packed[k])) << ",";
    }
    src << "};\n";
  }
  src << "const tzor::studio::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    src << "  {" << cpp_string(files[i].first) << ", kAsset" << i << ", sizeof kAsset" << i
        << "},\n";
  if (files.empty()) src << "  {\"\", nullptr, 0},\n";
  src << "};\n}  // namespace\n\nnamespace tzor::studio {\n"
         "std::span<const AssetEntry> packaged_asset_entries() {\n  return {kEntries, "
      << files.size() << "};\n}\n}  // namespace tzor::studio\n";

  std::string text = src.str();
  if (fs::exists(output) && read_file(output) == text) return 0;
  fs::create_directories(output.parent_path(), ec);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
