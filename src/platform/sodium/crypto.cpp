/*
 * Wraps libsodium for random values, secret-key sealing, hashing, signature checks and base64
 * decoding. Random output comes from random_bytes, which also supplies the nonce of each sealed
 * box. A box is laid out as nonce, MAC, ciphertext, and seal and unseal must agree on that order.
 * The streaming hash is constructed, updated any number of times, then finished once.
 */
#include "platform/crypto.hpp"

#include <cstdio>
#include <cstdlib>

#include <sodium.h>

#include <fmt/format.h>

namespace qbk::platform {

// The pointer arithmetic in seal and unseal counts on these constants matching libsodium's.
static_assert(secret_key_size == crypto_secretbox_KEYBYTES);
static_assert(sealed_overhead == crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);

bool crypto_ready() {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

void random_bytes(void* out, std::size_t size) {
  // Callers get no error to check, so the process ends rather than hand back a buffer that was
  // never filled.
  if (sodium_init() < 0) {
    std::fputs("no source of random bytes\n", stderr);
    std::abort();
  }
  randombytes_buf(out, size);
}

std::string random_hex(std::size_t bytes) {
  std::string out;
  out.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned char b = 0;
    random_bytes(&b, 1);
    // Zero padding keeps two digits per byte: 5 becomes "05".
    out += fmt::format("{:02x}", b);
  }
  return out;
}

std::string new_uuid_v4() {
  std::uint8_t b[16];
  random_bytes(b, sizeof b);
  // Sets the version nibble to 4 and the top two bits of byte 8 to the variant: 0xff becomes 0x4f
  // here and 0xbf below.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating null.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// Unlike a plain memset, sodium_memzero is not optimised away when the memory is never read again.
void wipe(void* data, std::size_t size) { sodium_memzero(data, size); }

std::string seal(std::string_view plain, const secret_key& key) {
  std::string box(sealed_overhead + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(box.data());
  // Each box needs a fresh nonce, since repeating one under the same key exposes the texts. It
  // travels unencrypted in front because unseal needs it.
  random_bytes(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), out, key.data());
  return box;
}

std::optional<std::string> unseal(std::string_view sealed, const secret_key& key) {
  // Keeps the subtraction below from wrapping. A box of exactly the overhead holds an empty text.
  if (sealed.size() < sealed_overhead) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string plain(sealed.size() - sealed_overhead, '\0');
  // The MAC is checked first, so a wrong key or an altered byte yields nullopt.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, bytes, key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

std::array<std::uint8_t, 32> blake2b_256(std::string_view bytes) {
  static_assert(crypto_generichash_BYTES == 32);
  std::array<std::uint8_t, 32> out{};
  (void)crypto_ready();  // picks the hash implementation
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return out;
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> bytes) {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<std::uint8_t, 64> out{};
  (void)crypto_ready();
  crypto_generichash(out.data(), out.size(), bytes.data(), bytes.size(), nullptr, 0);
  return out;
}

struct blake2b_512_stream::state {
  crypto_generichash_state s;
};

blake2b_512_stream::blake2b_512_stream() : state_(std::make_unique<state>()) {
  (void)crypto_ready();
  // The output length is fixed here, and finish must ask for the same 64 bytes.
  crypto_generichash_init(&state_->s, nullptr, 0, crypto_generichash_BYTES_MAX);
}

blake2b_512_stream::~blake2b_512_stream() = default;

void blake2b_512_stream::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_->s, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 64> blake2b_512_stream::finish() {
  std::array<std::uint8_t, 64> out{};
  crypto_generichash_final(&state_->s, out.data(), out.size());
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  static_assert(crypto_hash_sha256_BYTES == 32);
  std::array<std::uint8_t, 32> out{};
  (void)crypto_ready();
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

bool ed25519_verify(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 32> public_key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

std::optional<std::vector<std::uint8_t>> decode_base64_skipping_space(std::string_view text) {
  // Four characters give three bytes, and the extra 3 covers the division's remainder: 7
  // characters reserve 6 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character without failing, so the
  // comparison with the text's end is what refuses it.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace qbk::platform
