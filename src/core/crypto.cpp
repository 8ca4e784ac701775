// Hashing, signatures, randomness and encodings on OpenSSL.
#include "core/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace qv {
namespace {

// Turns bytes into digests, authentication codes, random values and printable text, using free
// functions that share no mutable state. Digests and random identifiers end in one hex writer,
// while both base64 flavours run through one encoder and one decoder that differ only in alphabet
// and padding flag. A failing OpenSSL call surfaces as std::runtime_error, whereas malformed
// base64 text comes back as nullopt.
std::string to_hex(const unsigned char* data, std::size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = hex[data[i] >> 4];
    out[2 * i + 1] = hex[data[i] & 15];
  }
  return out;
}

std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  // This is the padded length, so 4 bytes reserve 8 characters; without padding it is an upper
  // bound.
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46 and so "TWFu".
    const unsigned v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    // A lone byte fills two characters, the second with four zero bits at its end: "M" gives 19
    // and 16, so "TQ".
    const unsigned v = d[i] << 16;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    const unsigned v = (d[i] << 16) | (d[i + 1] << 8);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// Strict decoding: only the alphabet, padding only where due (required when
// `pad`, refused otherwise), unused low bits zero so every text has one meaning.
std::optional<std::string> decode(std::string_view text, const char* alphabet, bool pad) {
  std::array<int, 256> value{};
  // Zero is a real digit value (the letter A), so characters outside the alphabet need -1.
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = i;
  if (pad) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two signs are stripped. A third, as in "A===", stays in the text and fails the
    // alphabet lookup below.
    std::size_t n = 0;
    while (n < 2 && n < text.size() && text[text.size() - 1 - n] == '=') ++n;
    text.remove_suffix(n);
    if (n > 0 && text.size() % 4 + n != 4) return std::nullopt;
  }
  // A single character left over carries only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Older bits may fall off the top of the unsigned accumulator; that is harmless, since at most
    // 12 low bits are still unread here.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // "TR==" would yield the same byte as "TQ==", but its leftover bits are 0001, so it is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return to_hex(md, len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const unsigned char empty = 0;
  // An empty view may hold a null pointer, so a real address is passed with length zero instead.
  const unsigned char* k = key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data());
  const unsigned char* d = data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()), d, data.size(), md, &len) == nullptr)
    throw std::runtime_error("HMAC-SHA256 failed");
  return to_hex(md, len);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // The comparison does not stop at the first difference, so its duration does not tell where the
  // inputs diverge.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  auto* d = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t done = 0; done < count;) {  // RAND_bytes takes an int length
    // Pieces of at most 1 MiB keep the cast to int in range, whatever the total; a count of zero
    // skips the loop.
    const std::size_t n = std::min<std::size_t>(count - done, 1u << 20);
    if (RAND_bytes(d + done, static_cast<int>(n)) != 1) throw std::runtime_error("secure random source failed");
    done += n;
  }
  return out;
}

std::string hex_encode(std::string_view data) {
  return to_hex(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string random_hex(std::size_t count) { return hex_encode(random_bytes(count)); }

std::string uuid4_hex() {
  std::string b = random_bytes(16);
  // The high half of byte 6 becomes the version digit 4, so 0xAB turns into 0x4B.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  // The top two bits of byte 8 become the variant 10, so 0xFF turns into 0xBF.
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  return to_hex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

std::string random_token() { return base64url_encode(random_bytes(32)); }

std::string base64_encode(std::string_view data) { return encode(data, kStd, true); }
std::optional<std::string> base64_decode(std::string_view text) { return decode(text, kStd, true); }
std::string base64url_encode(std::string_view data) { return encode(data, kUrl, false); }
std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, kUrl, false); }

}  // namespace qv
