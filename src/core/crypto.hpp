#pragma once
// Hashing, signatures, secure randomness and encodings (OpenSSL underneath).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

std::string sha256_hex(std::string_view data);                            // lowercase hex
std::string hmac_sha256_hex(std::string_view key, std::string_view data);  // lowercase hex
bool constant_time_equal(std::string_view a, std::string_view b);          // length leaks, content does not

std::string random_bytes(std::size_t count);  // cryptographically secure; throws std::runtime_error on failure
std::string uuid4_hex();                      // version-4 UUID as 32 lowercase hex characters
std::string random_token();                   // 32 random bytes in unpadded base64url (43 characters)
std::string random_hex(std::size_t count);   // count random bytes as 2*count lowercase hex (nonces, pairing codes)
std::string hex_encode(std::string_view data);  // lowercase hex

std::string base64_encode(std::string_view data);  // standard alphabet, padded
std::optional<std::string> base64_decode(std::string_view text);
std::string base64url_encode(std::string_view data);  // URL-safe alphabet, no padding
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace qv
