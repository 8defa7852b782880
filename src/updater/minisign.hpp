// Signature checks of downloaded releases in the minisign format, done with
// libsodium: Ed25519 over the file itself (legacy "Ed") or over its
// BLAKE2b-512 hash (pre-hashed "ED"), plus the signature that binds the
// trusted comment to the file signature. Both must verify and the key ids
// must match; nothing else counts as signed.
//
// All functions are pure (no shared state) and safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::updater {

struct minisign_public_key {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct minisign_signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash was signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The build setting: standard Base64 of the two-line public key file
// ("untrusted comment: …" then the key line).
result<minisign_public_key> parse_public_key_setting(std::string_view base64_of_file);
// The two-line public key file itself, or just its key line.
result<minisign_public_key> parse_public_key(std::string_view text);

// A signature as a release manifest carries it: the Base64 of the signature
// file, or the signature file's text itself.
result<minisign_signature> parse_signature(std::string_view text_or_base64);

// Checks the trusted comment against its signature (and the key id), which
// needs no file: what the comment says can be relied on before a download.
result<void> verify_trusted_comment(const minisign_public_key& key, const minisign_signature& sig);

// Checks `data` against the signature. Failure texts name what did not match.
result<void> verify(const minisign_public_key& key, const minisign_signature& sig, std::span<const std::uint8_t> data);
// The same for a file, read in pieces when the signature is pre-hashed and
// mapped (never copied into memory) for the legacy form.
result<void> verify_file(const minisign_public_key& key, const minisign_signature& sig, const std::filesystem::path& file);

// The key id as minisign prints it (upper-case hex, last byte first).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace qbk::updater
