#pragma once
// Minimal ustar writer for the label archives.

#include <cstdint>
#include <string>
#include <vector>

namespace kvdsynth {

struct TarMember {
  std::string name;
  std::string data;
  bool plus_size = false;  // size field written with a leading '+'
};

// Members, then two zero blocks. Headers carry valid ustar magic and checksums.
std::vector<std::uint8_t> write_tar(const std::vector<TarMember>& members);

}  // namespace kvdsynth
