#pragma once
// Shortest round-trip digits of a double from one scaled product per interval boundary. The
// decimal exponent k is chosen so that the rounding interval of v, scaled by 10^-k, is between
// 1 and 10 wide: then a multiple of 10 inside it is the unique shorter candidate, otherwise the
// integer nearest the value is. The scaling uses 10^-k to 126 bits; where those bits cannot
// settle a product exactly, or v lies outside the tabulated range, or its interval is
// asymmetric (a power of two) or it is subnormal, the caller uses the standard library's exact
// conversion instead, so the text never differs from it.

#include <cstdint>

namespace tzor::json::detail {

struct Pow10Inverse {
  std::uint64_t hi;
  std::uint64_t lo;
  int log2;    // floor(log2(10^-k))
  bool exact;  // hi:lo is 10^-k * 2^(125 - log2) exactly, otherwise its floor
};

inline constexpr int kMinK = -64;
inline constexpr int kMaxK = 63;

// For k = -64 ... 63 (the comment names 10^-k).
inline constexpr Pow10Inverse kPow10Inverse[] = {
    {0x309e07d27ff3e9b5ull, 0x4f2fdadc71dac97eull, 212, false},   // 10^64
    {0x26e4d30eccc3215dull, 0xd8f3157d27e23acbull, 209, false},   // 10^63
    {0x3e3aeb4ae1383562ull, 0xf4b82261d969f7acull, 205, false},   // 10^62
    {0x31c8bc3be7602ab5ull, 0x90934eb4adee5fbdull, 202, false},   // 10^61
    {0x27d3c9c985e68891ull, 0x4075d8908b251964ull, 199, false},   // 10^60
    {0x3fb942dc0970da82ull, 0x00bc8db411d4f56dull, 195, false},   // 10^59
    {0x32fa9be33ac0aeceull, 0x66fd3e29a7dd9124ull, 192, false},   // 10^58
    {0x28c87cb5c89a2571ull, 0xebfdcb54864ada83ull, 189, false},   // 10^57
    {0x20a063c4a07b5127ull, 0xeffe3c439ea24869ull, 186, false},   // 10^56
    {0x3433d2d433f881d9ull, 0x7ffd2d38fdd073dbull, 182, false},   // 10^55
    {0x29c30f1029939b14ull, 0x6664242d97d9f649ull, 179, true},    // 10^54
    {0x2168d8d9badc7c10ull, 0x51e9b68adfe191d4ull, 176, true},    // 10^53
    {0x35748e292afa601aull, 0x1ca924116635b620ull, 172, true},    // 10^52
    {0x2ac3a4edbbfb8014ull, 0xe3ba83411e915e80ull, 169, true},    // 10^51
    {0x22361d8afcc93343ull, 0xe962029a7edab200ull, 166, true},    // 10^50
    {0x36bcfc1194751ed3ull, 0x0f03375d97c45000ull, 162, true},    // 10^49
    {0x2bca63414390e575ull, 0xa59c2c4adfd04000ull, 159, true},    // 10^48
    {0x23084f676940b791ull, 0x5149bd08b30d0000ull, 156, true},    // 10^47
    {0x380d4bd8a8678c1bull, 0xb542c80deb480000ull, 152, true},    // 10^46
    {0x2cd76fe086b93ce2ull, 0xf768a00b22a00000ull, 149, true},    // 10^45
    {0x23df8cb39efa971bull, 0xf9208008e8800000ull, 146, true},    // 10^44
    {0x3965adec3190f1c6ull, 0x5b67334174000000ull, 142, true},    // 10^43
    {0x2deaf189c140c16bull, 0x7c528f6790000000ull, 139, true},    // 10^42
    {0x24bbf46e3433cdefull, 0x96a872b940000000ull, 136, true},    // 10^41
    {0x3ac653e386b9497full, 0x5773eac200000000ull, 132, true},    // 10^40
    {0x2f050fe938943accull, 0x45f6556800000000ull, 129, true},    // 10^39
    {0x259da6542d43623dull, 0x04c5112000000000ull, 126, true},    // 10^38
    {0x3c2f7086aed236c8ull, 0x07a1b50000000000ull, 122, true},    // 10^37
    {0x3025f39ef241c56cull, 0xd2e7c40000000000ull, 119, true},    // 10^36
    {0x2684c2e58e9b0457ull, 0x0f1fd00000000000ull, 116, true},    // 10^35
    {0x3da137d5b0f806f1ull, 0xb1cc800000000000ull, 112, true},    // 10^34
    {0x314dc6448d9338c1ull, 0x5b0a000000000000ull, 109, true},    // 10^33
    {0x27716b6a0adc2d67ull, 0x7c08000000000000ull, 106, true},    // 10^32
    {0x3f1bdf10116048a5ull, 0x9340000000000000ull, 102, true},    // 10^31
    {0x327cb2734119d3b7ull, 0xa900000000000000ull, 99, true},     // 10^30
    {0x2863c1f5cdae42f9ull, 0x5400000000000000ull, 96, true},     // 10^29
    {0x204fce5e3e250261ull, 0x1000000000000000ull, 93, true},     // 10^28
    {0x33b2e3c9fd0803ceull, 0x8000000000000000ull, 89, true},     // 10^27
    {0x295be96e64066972ull, 0x0000000000000000ull, 86, true},     // 10^26
    {0x2116545850052128ull, 0x0000000000000000ull, 83, true},     // 10^25
    {0x34f086f3b33b6840ull, 0x0000000000000000ull, 79, true},     // 10^24
    {0x2a5a058fc295ed00ull, 0x0000000000000000ull, 76, true},     // 10^23
    {0x21e19e0c9bab2400ull, 0x0000000000000000ull, 73, true},     // 10^22
    {0x3635c9adc5dea000ull, 0x0000000000000000ull, 69, true},     // 10^21
    {0x2b5e3af16b188000ull, 0x0000000000000000ull, 66, true},     // 10^20
    {0x22b1c8c1227a0000ull, 0x0000000000000000ull, 63, true},     // 10^19
    {0x3782dace9d900000ull, 0x0000000000000000ull, 59, true},     // 10^18
    {0x2c68af0bb1400000ull, 0x0000000000000000ull, 56, true},     // 10^17
    {0x2386f26fc1000000ull, 0x0000000000000000ull, 53, true},     // 10^16
    {0x38d7ea4c68000000ull, 0x0000000000000000ull, 49, true},     // 10^15
    {0x2d79883d20000000ull, 0x0000000000000000ull, 46, true},     // 10^14
    {0x246139ca80000000ull, 0x0000000000000000ull, 43, true},     // 10^13
    {0x3a35294400000000ull, 0x0000000000000000ull, 39, true},     // 10^12
    {0x2e90edd000000000ull, 0x0000000000000000ull, 36, true},     // 10^11
    {0x2540be4000000000ull, 0x0000000000000000ull, 33, true},     // 10^10
    {0x3b9aca0000000000ull, 0x0000000000000000ull, 29, true},     // 10^9
    {0x2faf080000000000ull, 0x0000000000000000ull, 26, true},     // 10^8
    {0x2625a00000000000ull, 0x0000000000000000ull, 23, true},     // 10^7
    {0x3d09000000000000ull, 0x0000000000000000ull, 19, true},     // 10^6
    {0x30d4000000000000ull, 0x0000000000000000ull, 16, true},     // 10^5
    {0x2710000000000000ull, 0x0000000000000000ull, 13, true},     // 10^4
    {0x3e80000000000000ull, 0x0000000000000000ull, 9, true},      // 10^3
    {0x3200000000000000ull, 0x0000000000000000ull, 6, true},      // 10^2
    {0x2800000000000000ull, 0x0000000000000000ull, 3, true},      // 10^1
    {0x2000000000000000ull, 0x0000000000000000ull, 0, true},      // 10^0
    {0x3333333333333333ull, 0x3333333333333333ull, -4, false},    // 10^-1
    {0x28f5c28f5c28f5c2ull, 0x8f5c28f5c28f5c28ull, -7, false},    // 10^-2
    {0x20c49ba5e353f7ceull, 0xd916872b020c49baull, -10, false},   // 10^-3
    {0x346dc5d63886594aull, 0xf4f0d844d013a92aull, -14, false},   // 10^-4
    {0x29f16b11c6d1e108ull, 0xc3f3e0370cdc8754ull, -17, false},   // 10^-5
    {0x218def416bdb1a6dull, 0x698fe69270b06c43ull, -20, false},   // 10^-6
    {0x35afe535795e90afull, 0x0f4ca41d811a46d3ull, -24, false},   // 10^-7
    {0x2af31dc4611873bfull, 0x3f70834acdae9f0full, -27, false},   // 10^-8
    {0x225c17d04dad2965ull, 0xcc5a02a23e254c0cull, -30, false},   // 10^-9
    {0x36f9bfb3af7b756full, 0xad5cd10396a21346ull, -34, false},   // 10^-10
    {0x2bfaffc2f2c92abfull, 0xbde3da69454e75d2ull, -37, false},   // 10^-11
    {0x232f33025bd42232ull, 0xfe4fe1edd10b9174ull, -40, false},   // 10^-12
    {0x384b84d092ed0384ull, 0xca19697c81ac1beeull, -44, false},   // 10^-13
    {0x2d09370d42573603ull, 0xd4e1213067bce325ull, -47, false},   // 10^-14
    {0x24075f3dceac2b36ull, 0x43e74dc052fd8284ull, -50, false},   // 10^-15
    {0x39a5652fb1137856ull, 0xd30baf9a1e626a6cull, -54, false},   // 10^-16
    {0x2e1dea8c8da92d12ull, 0x426fbfae7eb521f0ull, -57, false},   // 10^-17
    {0x24e4bba3a4875741ull, 0xcebfcc8b9890e7f3ull, -60, false},   // 10^-18
    {0x3b07929f6da55869ull, 0x4acc7a78f41b0cb9ull, -64, false},   // 10^-19
    {0x2f394219248446baull, 0xa23d2ec729af3d61ull, -67, false},   // 10^-20
    {0x25c768141d369efbull, 0xb4fdbf05baf29780ull, -70, false},   // 10^-21
    {0x3c7240202ebdcb2cull, 0x54c931a2c4b758ceull, -74, false},   // 10^-22
    {0x305b66802564a289ull, 0xdd6dc14f03c5e0a4ull, -77, false},   // 10^-23
    {0x26af8533511d4ed4ull, 0xb1249aa59c9e4d50ull, -80, false},   // 10^-24
    {0x3de5a1ebb4fbb154ull, 0x4ea0f76f60fd4881ull, -84, false},   // 10^-25
    {0x318481895d962776ull, 0xa54d92bf80caa067ull, -87, false},   // 10^-26
    {0x279d346de4781f92ull, 0x1dd7a89933d54d1full, -90, false},   // 10^-27
    {0x3f61ed7ca0c03283ull, 0x62f2a75b862214ffull, -94, false},   // 10^-28
    {0x32b4bdfd4d668ecfull, 0x825bb91604e810ccull, -97, false},   // 10^-29
    {0x289097fdd7853f0cull, 0x684960de6a5340a3ull, -100, false},  // 10^-30
    {0x2073accb12d0ff3dull, 0x203ab3e521dc33b5ull, -103, false},  // 10^-31
    {0x33ec47ab514e652eull, 0x99f7863b696052bcull, -107, false},  // 10^-32
    {0x2989d2ef743eb758ull, 0x7b2c6b62bab37563ull, -110, false},  // 10^-33
    {0x213b0f25f69892adull, 0x2f56bc4efbc2c44full, -113, false},  // 10^-34
    {0x352b4b6ff0f41de1ull, 0xe55793b192d13a19ull, -117, false},  // 10^-35
    {0x2a8909265a5ce4b4ull, 0xb77942f475742e7aull, -120, false},  // 10^-36
    {0x22073a8515171d5dull, 0x5f9435905df68b95ull, -123, false},  // 10^-37
    {0x3671f73b54f1c895ull, 0x65b9ef4d63241288ull, -127, false},  // 10^-38
    {0x2b8e5f62aa5b06ddull, 0xeafb25d782834206ull, -130, false},  // 10^-39
    {0x22d84c4eeeaf38b1ull, 0x88c8eb12cecf6805ull, -133, false},  // 10^-40
    {0x37c07a17e44b8de8ull, 0xdadb11b7b14bd9a2ull, -137, false},  // 10^-41
    {0x2c99fb46503c7187ull, 0x157c0e2c8dd647b4ull, -140, false},  // 10^-42
    {0x23ae629ea696c138ull, 0xddfcd823a4ab6c90ull, -143, false},  // 10^-43
    {0x391704310a8acec1ull, 0x632e269f6ddf141aull, -147, false},  // 10^-44
    {0x2dac035a6ed57234ull, 0x4f581ee5f17f4348ull, -150, false},  // 10^-45
    {0x24899c4858aac1c3ull, 0x72ace584c1329c3aull, -153, false},  // 10^-46
    {0x3a75c6da27779c6bull, 0xeaae3c079b842d29ull, -157, false},  // 10^-47
    {0x2ec49f14ec5fb056ull, 0x5558300616035754ull, -160, false},  // 10^-48
    {0x256a18dd89e626abull, 0x7779c004de6912aaull, -163, false},  // 10^-49
    {0x3bdcf495a9703ddfull, 0x258f99a163db5110ull, -167, false},  // 10^-50
    {0x2fe3f6de212697e5ull, 0xb7a614811caf740cull, -170, false},  // 10^-51
    {0x264ff8b1b41edfeaull, 0xf951aa00e3bf900aull, -173, false},  // 10^-52
    {0x3d4cc11c53649977ull, 0xf54f7667d2cc19aaull, -177, false},  // 10^-53
    {0x310a3416a91d4793ull, 0x2aa5f8530f09ae21ull, -180, false},  // 10^-54
    {0x273b5cdeedb1060full, 0x55519375a5a1581aull, -183, false},  // 10^-55
    {0x3ec56164af81a34bull, 0xbbb5b8bc3c3559c4ull, -187, false},  // 10^-56
    {0x3237811d593482a2ull, 0xfc9160969691149dull, -190, false},  // 10^-57
    {0x282c674aadc39bb5ull, 0x96dab3ababa743b1ull, -193, false},  // 10^-58
    {0x202385d557cfafc4ull, 0x78aef622efb902f4ull, -196, false},  // 10^-59
    {0x336c0955594c4c6dull, 0x8de4bd04b2c19e53ull, -200, false},  // 10^-60
    {0x29233aaaadd6a38aull, 0xd7ea30d08f014b75ull, -203, false},  // 10^-61
    {0x20e8fbbbbe454fa2ull, 0x4654f3da0c01092bull, -206, false},  // 10^-62
    {0x34a7f92c63a21903ull, 0xa3bb1fc346680eabull, -210, false},  // 10^-63
};

// g * cp / 2^127 as an integer rounded to odd (floor, with the last bit set when inexact),
// which keeps comparisons with even integers exact. With cp = 4c << h this is 4 * v * 10^-k,
// with 4c -+ 2 the same at the interval ends. False when the 126 bits cannot settle it.
inline bool scaled_round_odd(const Pow10Inverse& g, std::uint64_t cp, std::uint64_t& out) {
  using U128 = unsigned __int128;
  const U128 lo = static_cast<U128>(g.lo) * cp;
  const U128 hi = static_cast<U128>(g.hi) * cp;
  const U128 mid = hi + (lo >> 64);  // product >> 64
  const std::uint64_t n = static_cast<std::uint64_t>(mid >> 63);
  const U128 rem = ((mid & ((U128{1} << 63) - 1)) << 64) | static_cast<std::uint64_t>(lo);
  if (g.exact) {
    out = n | (rem != 0 ? 1 : 0);
    return true;
  }
  // The true product lies strictly between rem and rem + cp above n * 2^127.
  if (rem + cp > (U128{1} << 127)) return false;
  out = n | 1;
  return true;
}

// For v > 0 finite: the shortest digits as an integer d (16 or 17 digits, possibly with
// trailing zeros) with v ~ d * 10^k; false when the caller must use the exact conversion.
inline bool shortest_f64(std::uint64_t bits, std::uint64_t& d, int& k) {
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  const int bexp = static_cast<int>((bits >> 52) & 0x7ff);
  if (bexp == 0 || frac == 0) return false;
  const std::uint64_t c = frac | (std::uint64_t{1} << 52);
  const int q = bexp - 1075;
  k = (q * 315653) >> 20;  // floor(q * log10(2)) for |q| <= 1100
  if (k < kMinK || k > kMaxK) return false;
  const Pow10Inverse& g = kPow10Inverse[k - kMinK];
  const int h = q + g.log2 + 2;
  const std::uint64_t out = c & 1;  // an odd c excludes the interval ends
  std::uint64_t vbl, vb, vbr;
  if (!scaled_round_odd(g, (4 * c - 2) << h, vbl) || !scaled_round_odd(g, (4 * c) << h, vb) ||
      !scaled_round_odd(g, (4 * c + 2) << h, vbr))
    return false;
  const std::uint64_t s = vb >> 2;
  const std::uint64_t sp10 = s / 10 * 10;
  const std::uint64_t tp10 = sp10 + 10;
  const bool upin = vbl + out <= 4 * sp10;
  const bool wpin = 4 * tp10 + out <= vbr;
  if (upin != wpin) {
    d = upin ? sp10 : tp10;
    return true;
  }
  const std::uint64_t t = s + 1;
  const bool uin = vbl + out <= 4 * s;
  const bool win = 4 * t + out <= vbr;
  if (uin != win) {
    d = uin ? s : t;
    return true;
  }
  if (!uin) return false;
  // The nearer of the two, the even one on a tie; computed without a branch, as the choice is
  // a coin toss for the predictor.
  const std::uint64_t mid = 2 * (s + t);
  d = s + ((vb > mid) | ((vb == mid) & (s & 1)));
  return true;
}

// The eight decimal digits of x < 10^8 as byte values 0-9 in text order (first digit in the
// lowest byte), split lane-wise: 4+4, then 2+2 in each half, then 1+1.
inline std::uint64_t eight_digits(std::uint32_t x) {
  std::uint64_t v = (x / 10000) | (static_cast<std::uint64_t>(x % 10000) << 32);
  const std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007f0000007full;
  v = hundreds | ((v - hundreds * 100) << 16);
  const std::uint64_t tens = ((v * 103) >> 10) & 0x000f000f000f000full;
  return tens | ((v - tens * 10) << 8);
}

}  // namespace tzor::json::detail
