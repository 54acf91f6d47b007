#pragma once
#include <string>

namespace tzor::studio {

// How a packaged file is stored: brotli, best quality, window 22 (an empty file is 0x3B).
std::string brotli_compress_asset(const std::string& in);

}  // namespace tzor::studio
