#include "shells/smoke_test.hpp"

#include <chrono>
#include <regex>

#include "app/runtime.hpp"
#include "app/version.hpp"
#include "futures/perpetual.hpp"
#include "net/https_client.hpp"
#include "shells/loopback_http.hpp"
#include "venues/public_spot.hpp"

namespace qv::shells {

const std::vector<std::string> SMOKE_CHECKS = {
    "tls-certificate-validation", "loopback",           "bundled-html-react-js", "nine-exchange-registry",
    "futures-api-assets",         "api-state",          "persist-settings",      "csv-export"};

const char* desktop_platform() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

namespace {

void require(bool condition, const std::string& check, const std::string& what) {
  if (!condition) throw SmokeFailure("Проверка " + check + " не пройдена: " + what);
}

// GET or POST on the runtime's own server; any transport failure or a status
// other than 200 fails `check`.
LoopbackReply fetch(unsigned short port, const std::string& check, const std::string& target,
                    const std::string& method = "GET",
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    const std::string& body = "") {
  LoopbackReply reply;
  try {
    reply = loopback_request(port, method, target, headers, body, std::chrono::seconds(10));
  } catch (const std::exception& e) {
    throw SmokeFailure("Проверка " + check + " не пройдена: " + e.what());
  }
  require(reply.status == 200, check, target + " ответил " + std::to_string(reply.status));
  return reply;
}

Json fetch_json(unsigned short port, const std::string& check, const std::string& target,
                const std::string& method = "GET", const std::vector<std::pair<std::string, std::string>>& headers = {},
                const std::string& body = "") {
  LoopbackReply reply = fetch(port, check, target, method, headers, body);
  try {
    Json value = parse_json(reply.body);
    require(value.is_object(), check, target + ": ответ не объект JSON");
    return value;
  } catch (const JsonError& e) {
    throw SmokeFailure("Проверка " + check + " не пройдена: " + target + ": " + e.what());
  }
}

const Json& at(const Json& object, const char* key) {
  static const Json missing;
  auto it = object.find(key);
  return it != object.end() ? *it : missing;
}

}  // namespace

Json smoke_test(const std::filesystem::path& data_dir, bool public_market_check) {
  std::vector<std::string> checks = SMOKE_CHECKS;

  // The client every public call of the program uses must verify the venue's
  // certificate and host name.
  net::HttpsClient tls_client;
  require(tls_client.verifies_peers(), "tls-certificate-validation", "клиент TLS не проверяет сертификаты");

  app::Runtime runtime(data_dir, true, 0, desktop_platform());
  const unsigned short port = runtime.server->port();

  const std::string page = fetch(port, "loopback", "/").body;
  static const std::regex token_pattern(R"(name="halvory-token"[^>]*?content="([^"]*)\")");
  std::smatch match;
  require(std::regex_search(page, match, token_pattern), "loopback", "на странице нет токена");
  const std::string token = match[1];

  const Json state = fetch_json(port, "api-state", "/api/state");
  require(at(state, "source") == "demo", "api-state", "источник не demo");
  require(at(at(state, "app"), "platform") == desktop_platform(), "api-state",
          std::string("платформа не ") + desktop_platform());

  require(fetch(port, "bundled-html-react-js", "/desk.js").body.find("createRoot") != std::string::npos,
          "bundled-html-react-js", "/desk.js без createRoot");
  require(fetch(port, "bundled-html-react-js", "/theme.js").body.find("QuorvantisTheme") != std::string::npos,
          "bundled-html-react-js", "/theme.js без QuorvantisTheme");

  const Json spot = fetch_json(port, "nine-exchange-registry", "/api/spot");
  const Json& venues = at(spot, "venues");  // the registry, keyed by venue in registry order
  require((venues.is_array() || venues.is_object()) && venues.size() == 9, "nine-exchange-registry",
          "в /api/spot не девять бирж");

  const Json futures = fetch_json(port, "futures-api-assets", "/api/futures");
  require(at(futures, "mode") == "public-futures-analytics", "futures-api-assets", "режим фьючерсов не тот");

  require(!fetch(port, "bundled-html-react-js", "/vendor/react.production.min.js").body.empty(),
          "bundled-html-react-js", "пустой react.production.min.js");

  const Json config = fetch_json(port, "persist-settings", "/api/spot/config", "POST",
                                 {{"Content-Type", "application/json"}, {"X-Halvory-Token", token}},
                                 R"({"budget": "123", "min_spread_pct": ".5"})");
  require(at(at(config, "config"), "budget") == "123", "persist-settings", "бюджет не сохранён");

  const Json desk = fetch_json(port, "persist-settings", "/api/desk");
  require(at(desk, "name") == "Quorvantis", "persist-settings", "/api/desk без имени Quorvantis");

  std::string csv = fetch(port, "csv-export", "/api/spot/history.csv").body;
  if (csv.rfind("\xEF\xBB\xBF", 0) == 0) csv.erase(0, 3);
  require(csv.find("identity_verified") != std::string::npos, "csv-export", "в CSV нет identity_verified");

  Json public_market = nullptr;
  if (public_market_check) {
    std::size_t pairs = 0;
    try {
      venues::PublicSpot binance("binance", *runtime.app->http);
      pairs = binance.instruments()->size();
      futures::Perpetual bybit("bybit", *runtime.app->http);
      const Json quote = bybit.fetch("BTCUSDT").to_json();
      require(at(quote, "symbol") == "BTCUSDT", PUBLIC_MARKET_CHECK, "котировка не BTCUSDT");
      const Json& asks = at(at(quote, "book"), "asks");
      require(asks.is_array() && !asks.empty(), PUBLIC_MARKET_CHECK, "пустые заявки на продажу");
    } catch (const SmokeFailure&) {
      throw;
    } catch (const std::exception& e) {
      throw SmokeFailure(std::string("Проверка ") + PUBLIC_MARKET_CHECK + " не пройдена: " + e.what());
    }
    require(pairs > 0, PUBLIC_MARKET_CHECK, "у Binance нет инструментов");
    public_market = Json{{"binance_spot_pairs", pairs}, {"bybit_perpetual", "BTCUSDT"}};
    checks.push_back(PUBLIC_MARKET_CHECK);
  }

  return Json{{"ok", true},
              {"version", VERSION},
              {"source", "demo"},
              {"tls", net::HttpsClient::tls_version()},
              {"checks", checks},
              {"public_market", public_market}};
}

}  // namespace qv::shells
