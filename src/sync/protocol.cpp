#include "sync/protocol.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "core/crypto.hpp"
#include "core/errors.hpp"

namespace qv::sync {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parse_network(std::string_view text, Network& out) {
  text = trim(text);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  std::uint32_t base = 0;
  if (!parse_ipv4(text.substr(0, slash), base)) return false;
  const std::string_view bits = text.substr(slash + 1);
  if (bits.empty() || bits.size() > 2 || !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int prefix = std::stoi(std::string(bits));
  if (prefix > 32) return false;
  out.prefix = prefix;
  out.base = prefix == 0 ? 0 : base & (~std::uint32_t{0} << (32 - prefix));
  return true;
}

}  // namespace

bool Network::contains(std::uint32_t address) const {
  if (prefix == 0) return true;
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == base;
}

std::vector<Network> networks() {
  const char* override_list = std::getenv("HALVORY_LAN_NETWORKS");
  if (override_list == nullptr) {
    return {{0x0A000000u, 8}, {0xAC100000u, 12}, {0xC0A80000u, 16}};
  }
  std::vector<Network> out;
  std::string_view rest(override_list);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    Network network;
    if (parse_network(rest.substr(0, comma), network)) out.push_back(network);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

bool parse_ipv4(std::string_view text, std::uint32_t& out) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned number = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 4) {
      number = number * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || number > 255 || (digits > 1 && text[0] == '0')) return false;
    text.remove_prefix(digits);
    value = (value << 8) | number;
  }
  if (!text.empty()) return false;
  out = value;
  return true;
}

std::string ipv4_text(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

std::string lan_address(const Json& value) {
  std::uint32_t address = 0;
  if (value.is_string() && parse_ipv4(trim(value.get_ref<const std::string&>()), address)) {
    for (const Network& network : networks())
      if (network.contains(address)) return ipv4_text(address);
  }
  throw UserError(std::string(MSG_ADDRESS));
}

std::vector<std::string> addresses() {
  // The interfaces' own addresses: no name lookup, so nothing leaves the computer.
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  const std::vector<Network> allowed = networks();
  for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
    const std::uint32_t address = ntohl(in->sin_addr.s_addr);
    if (std::any_of(allowed.begin(), allowed.end(), [&](const Network& n) { return n.contains(address); }))
      out.push_back(ipv4_text(address));
  }
  ::freeifaddrs(list);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string packed(const Json& value) { return write_packed(value); }

std::string signature(std::string_view key, std::initializer_list<std::string_view> parts) {
  std::string message;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) message.push_back('\n');
    message.append(part);
    first = false;
  }
  return hmac_sha256_hex(key, message);
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace qv::sync
