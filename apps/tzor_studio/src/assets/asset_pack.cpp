#include "assets/asset_pack.hpp"

#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tzor::studio {

// The streaming encoder: the one-shot call writes a fixed byte for empty input that does not
// carry the window size, while the stream form gives the single byte 0x3B for window 22.
std::string brotli_compress_asset(const std::string& in) {
  BrotliEncoderState* st = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(st, BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
  BrotliEncoderSetParameter(st, BROTLI_PARAM_LGWIN, 22);
  BrotliEncoderSetParameter(st, BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
  BrotliEncoderSetParameter(st, BROTLI_PARAM_SIZE_HINT, static_cast<std::uint32_t>(in.size()));
  std::string out;
  const std::uint8_t* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t avail_in = in.size();
  std::uint8_t buf[65536];
  while (true) {
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    if (!BrotliEncoderCompressStream(st, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out,
                                     &next_out, nullptr)) {
      std::fputs("brotli: compression failed\n", stderr);
      std::abort();
    }
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    if (BrotliEncoderIsFinished(st) && !BrotliEncoderHasMoreOutput(st)) break;
  }
  BrotliEncoderDestroyInstance(st);
  return out;
}

}  // namespace tzor::studio
