#include "venues/registry.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "core/errors.hpp"
#include "net/https_client.hpp"
#include "venues/module.hpp"

namespace qv::venues {

namespace {

struct Endpoint {
  std::string_view key;
  std::string_view address;
};

// Defaults of the endpoints that are not spot REST hosts.
constexpr std::array<Endpoint, 5> EXTRA_DEFAULTS{{
    {"binance-futures", "https://fapi.binance.com"},
    {"bybit-stream", "wss://stream.bybit.com"},
    {"binance-stream", "wss://stream.binance.com:9443"},
    {"binance-futures-stream", "wss://fstream.binance.com"},
    {"okx-stream", "wss://ws.okx.com:8443"},
}};

std::shared_mutex overrides_mutex;
bool overrides_installed = false;  // by load_host_overrides or set_host_overrides
std::map<std::string, std::string, std::less<>>& overrides() {
  static std::map<std::string, std::string, std::less<>> map;
  return map;
}

bool known_key(std::string_view key) {
  return is_exchange(key) || std::find(EXTRA_ENDPOINTS.begin(), EXTRA_ENDPOINTS.end(), key) != EXTRA_ENDPOINTS.end();
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool path_char(char c) {
  return host_char(c) || c == '/' || c == '_' || c == '~';
}

// http(s)://host[:port][/path] with a plain host name, IPv4 or [IPv6] literal.
bool valid_base(std::string_view v) {
  std::string_view rest;
  if (v.starts_with("https://")) {
    rest = v.substr(8);
  } else if (v.starts_with("http://")) {
    rest = v.substr(7);
  } else {
    return false;
  }
  std::size_t i = 0;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : rest.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    i = close + 1;
  } else {
    while (i < rest.size() && host_char(rest[i])) ++i;
    if (i == 0) return false;
  }
  if (i < rest.size() && rest[i] == ':') {
    const std::size_t start = ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    if (i == start || i - start > 5 || std::stoul(std::string(rest.substr(start, i - start))) > 65535) return false;
  }
  if (i == rest.size()) return true;
  if (rest[i] != '/' || rest.back() == '/') return false;
  return std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.end(), path_char);
}

}  // namespace

std::string_view NameTable::at(std::string_view key) const {
  if (const Venue* v = find_venue(key)) return v->name;
  throw std::out_of_range("unknown venue key");
}

bool NameTable::contains(std::string_view key) const { return find_venue(key) != nullptr; }

const Venue* find_venue(std::string_view key) {
  for (const Venue& v : VENUES) {
    if (v.key == key) return &v;
  }
  return nullptr;
}

bool is_exchange(std::string_view key) { return find_venue(key) != nullptr; }

const VenueModule& venue_module(std::string_view key) {
  const Venue* v = find_venue(key);
  if (v == nullptr) throw UserError("Неизвестная биржа.");
  return *v->module;
}

std::chrono::milliseconds pacing_of(std::string_view key) noexcept {
  const Venue* v = find_venue(key);
  return v == nullptr ? std::chrono::milliseconds(0) : v->module->pacing;
}

bool valid_leg_label(std::string_view label) {
  std::string_view key = label;
  if (label.ends_with(":spot")) key = label.substr(0, label.size() - 5);
  return is_exchange(key);
}

std::string_view leg_venue(std::string_view label) { return label.substr(0, label.find(':')); }

Json public_venues() {
  Json out = Json::object();
  for (const Venue& v : VENUES) {
    out[std::string(v.key)] = Json{{"name", v.name}, {"url", v.url}, {"futures", v.futures()}};
  }
  return out;
}

std::string endpoint(std::string_view key) {
  bool installed;
  {
    std::shared_lock lock(overrides_mutex);
    installed = overrides_installed;
  }
  // A program that did not load the overrides at start still honours them.
  if (!installed) load_host_overrides();
  {
    std::shared_lock lock(overrides_mutex);
    if (auto it = overrides().find(key); it != overrides().end()) return it->second;
  }
  if (const Venue* v = find_venue(key)) return std::string(v->host);
  for (const Endpoint& e : EXTRA_DEFAULTS) {
    if (e.key == key) return std::string(e.address);
  }
  throw std::out_of_range("unknown endpoint key");
}

std::map<std::string, std::string> parse_host_overrides(std::string_view text) {
  const std::string prefix = "HALVORY_VENUE_HOSTS: ";
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const std::exception&) {
    throw UserError(prefix + "ожидался объект JSON вида {\"bybit\": \"https://...\"}.");
  }
  if (!doc.is_object()) throw UserError(prefix + "ожидался объект JSON вида {\"bybit\": \"https://...\"}.");
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : doc.items()) {
    if (!known_key(key)) throw UserError(prefix + "неизвестный ключ «" + key + "».");
    if (!value.is_string() || !valid_base(value.get<std::string>())) {
      throw UserError(prefix + "для ключа «" + key +
                      "» требуется адрес http:// или https:// без запроса и без завершающей косой черты.");
    }
    out[key] = value.get<std::string>();
  }
  return out;
}

void set_host_overrides(const std::map<std::string, std::string>& map) {
  std::unique_lock lock(overrides_mutex);
  overrides_installed = true;
  overrides().clear();
  for (const auto& [key, value] : map) {
    overrides()[key] = value;
    if (value.starts_with("http://")) net::allow_plain_http(value);
  }
}

void load_host_overrides() {
  const char* env = std::getenv("HALVORY_VENUE_HOSTS");
  set_host_overrides(env == nullptr || *env == '\0' ? std::map<std::string, std::string>{} : parse_host_overrides(env));
}

}  // namespace qv::venues
