/*
 * Decodes minisign keys and signatures and checks a download against them. The parsers cut the
 * text into lines, decode the Base64 and copy fixed byte ranges into the structs, so the results
 * do not point into the input. verify and verify_file bring the data into the form that was
 * signed, the bytes themselves or their hash, and both end in verify_message. That checks the key
 * id, the file signature and then the trusted comment, and the first failure ends it.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/mapped_file.hpp"

namespace qbk::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

result<std::vector<std::uint8_t>> base64_bytes(std::string_view text) {
  auto out = platform::decode_base64_skipping_space(text);
  if (!out) return fail("updater", "not valid Base64");
  return std::move(*out);
}

// The views point into `text`, which must outlive them. Blank lines and a trailing carriage return
// are dropped, so files with Windows line ends or extra newlines give the same list.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    auto line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool ready() { return platform::crypto_ready(); }

}  // namespace

// The id is stored lowest byte first, so the bytes 01 02 03 04 05 06 07 08 print as
// "0807060504030201".
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string s;
  for (auto it = id.rbegin(); it != id.rend(); ++it) s += fmt::format("{:02X}", *it);
  return s;
}

result<minisign_public_key> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with(untrusted_prefix)) lines.erase(lines.begin());
  // Also catches empty text, so front() below has a line to read.
  if (lines.size() != 1) return fail("updater", "The update public key is not a minisign public key.");
  auto raw = base64_bytes(lines.front());
  // 42 bytes are the two letters "Ed", 8 bytes of key id and 32 bytes of key, which gives the
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("updater", "The update public key is not a minisign public key.");
  }
  minisign_public_key key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

result<minisign_public_key> parse_public_key_setting(std::string_view base64_of_file) {
  auto file = base64_bytes(base64_of_file);
  if (!file) return fail("updater", "The update public key is not a minisign public key.");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

result<minisign_signature> parse_signature(std::string_view text_or_base64) {
  std::string text(text_or_base64);
  // Only text that begins with the comment prefix right away counts as plain; anything else has to
  // decode as Base64 of the whole file.
  if (!text_or_base64.starts_with(untrusted_prefix)) {
    auto file = base64_bytes(text_or_base64);
    if (!file) return fail("updater", "The update signature is not a minisign signature.");
    text.assign(file->begin(), file->end());
  }
  auto lines = lines_of(text);
  // The order is fixed: untrusted comment, file signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return fail("updater", "The update signature is not a minisign signature.");
  }
  auto sig = base64_bytes(lines[1]);
  auto global = base64_bytes(lines[3]);
  // 74 bytes are two letters, 8 bytes of key id and 64 bytes of signature. The global signature is
  // a bare 64 bytes with no letters or id.
  if (!sig || sig->size() != 74 || !global || global->size() != 64 || (*sig)[0] != 'E' ||
      ((*sig)[1] != 'd' && (*sig)[1] != 'D')) {
    return fail("updater", "The update signature is not a minisign signature.");
  }
  minisign_signature s;
  s.prehashed = (*sig)[1] == 'D';
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  // Kept without its prefix because the global signature covers only the text after it.
  s.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

namespace {

// The id is just a label and proves nothing. Comparing it first lets a release signed with another
// key fail with a text that names both keys.
result<void> check_key_id(const minisign_public_key& key, const minisign_signature& sig) {
  if (sig.key_id != key.key_id) {
    return fail("updater", fmt::format("The update is signed with key {}, not with this build's key {}.",
                                       key_id_text(sig.key_id), key_id_text(key.key_id)));
  }
  return {};
}

// The file signature over `message` (the file or its hash), then the trusted
// comment's signature over the file signature and the comment.
result<void> verify_message(const minisign_public_key& key, const minisign_signature& sig,
                            std::span<const std::uint8_t> message) {
  if (!ready()) return fail("updater", "The signature library could not start.");
  if (auto id = check_key_id(key, sig); !id) return id;
  if (!platform::ed25519_verify(sig.signature, message, key.key)) {
    return fail("updater", "The update's signature does not match the downloaded file.");
  }
  return verify_trusted_comment(key, sig);
}

}  // namespace

result<void> verify_trusted_comment(const minisign_public_key& key, const minisign_signature& sig) {
  if (!ready()) return fail("updater", "The signature library could not start.");
  if (auto id = check_key_id(key, sig); !id) return id;
  // Rebuilds the signed message: the 64 signature bytes, then the comment without a line end. For
  // "quillbrook 2.8.0" that is 64 + 16 = 80 bytes.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!platform::ed25519_verify(sig.global_signature, global, key.key)) {
    return fail("updater", "The update signature's trusted comment does not verify.");
  }
  return {};
}

result<void> verify(const minisign_public_key& key, const minisign_signature& sig, std::span<const std::uint8_t> data) {
  // Asked here as well as in verify_message, because the hash below is computed before that call.
  if (!ready()) return fail("updater", "The signature library could not start.");
  if (!sig.prehashed) return verify_message(key, sig, data);
  const auto hash = platform::blake2b_512(data);
  return verify_message(key, sig, hash);
}

result<void> verify_file(const minisign_public_key& key, const minisign_signature& sig,
                         const std::filesystem::path& file) {
  if (!ready()) return fail("updater", "The signature library could not start.");
  if (!sig.prehashed) {
    // The legacy form signs the file itself, and Ed25519 needs it in one
    // piece: mapped, so a large file is never copied into memory.
    auto mapped = platform::mapped_file::open(file);
    if (!mapped) return fail("updater", "The downloaded update could not be read.", file.string());
    // `mapped` owns the bytes and must stay alive until verify_message returns.
    return verify_message(key, sig, mapped->bytes());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("updater", "The downloaded update could not be read.", file.string());
  platform::blake2b_512_stream state;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually falls short, so gcount and not the buffer size says how much is new. A
    // file of 150000 bytes arrives as 65536, 65536 and 18928.
    state.update({reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(in.gcount())});
  }
  // Reaching the end sets eof and fail but not bad, so this singles out real read errors. Without
  // it the hash of a partly read file would be reported as a signature mismatch.
  if (in.bad()) return fail("updater", "The downloaded update could not be read.", file.string());
  const auto hash = state.finish();
  return verify_message(key, sig, hash);
}

}  // namespace qbk::updater
