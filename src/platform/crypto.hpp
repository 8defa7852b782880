// Cryptography, behind the platform layer (libsodium): random bytes and
// identifiers, sealed secrets, hashes and signature checks. All functions
// run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qbk::platform {

// Whether the library could start (checked once per process). Every
// function below needs it, except random_bytes and what is built on it,
// which abort the process instead.
bool crypto_ready();

// ---- Random bytes: the one source ----

// Fills `out` with `size` unpredictable bytes from the system's generator.
// Aborts the process when there is no source: nothing of ours may go on with
// guessable keys, nonces or names.
void random_bytes(void* out, std::size_t size);

// `bytes` random bytes as lower-case hex (2 * bytes characters).
std::string random_hex(std::size_t bytes);

// A new version-4 UUID (meeting ids, track and temporary file names):
// lowercase, hyphenated, 36 characters, 122 random bits.
std::string new_uuid_v4();

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps
// (a secret no longer needed).
void wipe(void* data, std::size_t size);

// ---- Sealed secrets: XSalsa20-Poly1305 under a 32-byte key ----

inline constexpr std::size_t secret_key_size = 32;
// What a sealed text adds to its plain text: the nonce (24 bytes) before the
// box and the box's tag (16 bytes).
inline constexpr std::size_t sealed_overhead = 24 + 16;
using secret_key = std::array<unsigned char, secret_key_size>;

// The nonce (fresh random bytes) followed by the box of `plain`.
std::string seal(std::string_view plain, const secret_key& key);
// The plain text of what seal made; nullopt when it is shorter than
// sealed_overhead, was sealed under another key or is damaged.
std::optional<std::string> unseal(std::string_view sealed, const secret_key& key);

// ---- Hashes ----

// BLAKE2b with a 32-byte digest (fingerprints of values held in memory).
std::array<std::uint8_t, 32> blake2b_256(std::string_view bytes);
// BLAKE2b with a 64-byte digest, whole or fed in pieces.
std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> bytes);
class blake2b_512_stream {
 public:
  blake2b_512_stream();
  ~blake2b_512_stream();
  blake2b_512_stream(const blake2b_512_stream&) = delete;
  blake2b_512_stream& operator=(const blake2b_512_stream&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed; the stream is spent afterwards.
  std::array<std::uint8_t, 64> finish();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// SHA-256.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// ---- Signatures ----

// Whether `signature` is the Ed25519 signature of `message` under `public_key`.
bool ed25519_verify(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 32> public_key);

// ---- Base64 as signature files write it ----

// The bytes of standard Base64 (with padding), blanks, tabs and line breaks
// anywhere skipped; nullopt when anything else does not decode or follows.
std::optional<std::vector<std::uint8_t>> decode_base64_skipping_space(std::string_view text);

}  // namespace qbk::platform
