#include "tzor/base/id.hpp"

#include "tzor/base/hash.hpp"
#include "tzor/base/text.hpp"
#include "tzor/json/text.hpp"

namespace tzor::base {

std::string Uuid::to_string() const {
  std::string hex = to_simple_string();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(hex[i]);
  }
  return out;
}

std::string Uuid::to_simple_string() const {
  return to_hex(bytes);
}

bool Uuid::is_nil() const noexcept {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

Uuid uuid_v4_from_bytes(std::array<std::uint8_t, 16> random) {
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0F) | 0x40);
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3F) | 0x80);
  return Uuid{random};
}

Uuid new_uuid_v4() {
  std::array<std::uint8_t, 16> r{};
  fill_random(r);
  return uuid_v4_from_bytes(r);
}

std::string uuid_v4() {
  return new_uuid_v4().to_string();
}

std::optional<Uuid> parse_uuid(std::string_view text) noexcept {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() >= kUrn.size() && iequals_ascii(text.substr(0, kUrn.size()), kUrn)) {
    text.remove_prefix(kUrn.size());
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  Uuid u;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = json::hex_digit_value(text[i]);
    if (v < 0) return std::nullopt;
    auto& b = u.bytes[nibble / 2];
    b = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : b | v);
    ++nibble;
  }
  return u;
}

}  // namespace tzor::base
