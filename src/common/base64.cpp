/*
 * Converts bytes to Base64 text and back, moving three bytes at a time through a 24-bit group of
 * four 6-bit symbols. Both encoders share one routine and differ only in alphabet and padding. The
 * decoder takes just the standard padded form, so it can refuse text from base64url_encode. A
 * decoding error discards the bytes decoded so far.
 */
#include "common/base64.hpp"

#include <fmt/format.h>

namespace qbk::common {

namespace {

constexpr char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Without the cast, a byte of 0x80 or more could sign-extend and overwrite its neighbours' bits
  // in the group.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte fills two symbols, two fill three; the unused low bits are zero.
  if (bytes.size() - i == 1) {
    unsigned v = b(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, standard_alphabet, true); }

std::string base64url_encode(std::string_view bytes) { return encode(bytes, url_alphabet, false); }

result<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return fail("base64", fmt::format("invalid length {}", text.size()));
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int d = value(c);
      if (d < 0) {
        // Padding counts as zero bits only in the final group's last places: "A===" gives pad 2
        // and fails at offset 1.
        if (c == '=' && last && k >= 4 - pad) {
          d = 0;
        } else {
          return fail("base64", fmt::format("invalid byte {}, offset {}", static_cast<int>(static_cast<unsigned char>(c)), i + k));
        }
      }
      v = (v << 6) | static_cast<unsigned>(d);
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    if (!(last && pad == 2)) out += static_cast<char>((v >> 8) & 0xFF);
    if (!(last && pad >= 1)) out += static_cast<char>(v & 0xFF);
    // Leftover bits must be zero, so each result has one spelling: "QQ==" decodes to "A", while
    // "QR==" fails at offset 1.
    if (last && ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0))) {
      return fail("base64", fmt::format("invalid last symbol, offset {}", i + 3 - pad));
    }
  }
  return out;
}

}  // namespace qbk::common
