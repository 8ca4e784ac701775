#pragma once
// The LAN protocol shared by the host and the client: its constants, the
// address rules, the compact JSON form and the request and answer signature.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qv::sync {

inline constexpr std::size_t LIMIT = 2'000'000;          // largest answer body in bytes
inline constexpr unsigned short DEFAULT_PORT = 8767;
inline constexpr int PROTOCOL = 4;                        // sent as "4" in X-Halvory-Protocol
inline constexpr std::size_t REQUEST_LIMIT = 16'384;      // largest request body in bytes
inline constexpr std::int64_t TIME_WINDOW_S = 60;         // allowed clock difference
inline constexpr std::int64_t NONCE_MEMORY_S = 125;       // replay window
inline constexpr std::size_t NONCE_CAPACITY = 4096;       // nonces remembered at most

// Messages shared by the two sides.
inline constexpr std::string_view MSG_ADDRESS =
    "Укажите IPv4 адрес компьютера в локальной сети, например 192.168.1.10.";
inline constexpr std::string_view MSG_UPDATE = "Обновите Quorvantis до 0.2.0 или новее на обоих устройствах.";
inline constexpr std::string_view MSG_NOT_CONFIRMED = "Ответ Windows не подтверждён. Проверьте код и время устройств.";
inline constexpr std::string_view MSG_NO_LINK =
    "Нет связи с Windows. Проверьте Wi-Fi, IP, брандмауэр и открытое приложение.";
inline constexpr std::string_view MSG_REFUSED = "Windows отклонила запрос.";

// An IPv4 network: address and prefix length.
struct Network {
  std::uint32_t base = 0;
  int prefix = 0;
  bool contains(std::uint32_t address) const;
};

// The networks a host may bind to and a client may link to: 10.0.0.0/8,
// 172.16.0.0/12 and 192.168.0.0/16, or, when HALVORY_LAN_NETWORKS is set, the
// comma-separated networks it names instead (tests link over 127.0.0.0/8).
// Entries that do not parse are left out.
std::vector<Network> networks();

// A dotted-decimal IPv4 text (four parts 0-255, no leading zeros), or false.
bool parse_ipv4(std::string_view text, std::uint32_t& out);
std::string ipv4_text(std::uint32_t address);

// The canonical text of an IPv4 address inside networks(); UserError MSG_ADDRESS
// for anything else (other types, names, IPv6, public addresses). Spaces
// around the text are ignored.
std::string lan_address(const Json& value);

// This computer's own IPv4 addresses inside networks(), sorted as text; empty
// when they cannot be listed.
std::vector<std::string> addresses();

// Compact JSON bytes; NaN and infinities throw JsonError.
std::string packed(const Json& value);

// HMAC-SHA256 keyed with the key's bytes over the parts joined by line feeds,
// as 64 lowercase hex characters. Numbers enter as their decimal digits.
std::string signature(std::string_view key, std::initializer_list<std::string_view> parts);

// Exactly `length` lowercase hexadecimal characters.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace qv::sync
