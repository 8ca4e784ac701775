#include "app/application.hpp"

#include <chrono>

#include "app/paths.hpp"
#include "app/version.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "desk/desk.hpp"
#include "futures/scanner.hpp"
#include "net/https_client.hpp"
#include "paper/engine.hpp"
#include "paper/market.hpp"
#include "paper/store.hpp"
#include "spot/public_provider.hpp"
#include "spot/scanner.hpp"
#include "sync/sync.hpp"
#include "venues/bybit_market.hpp"
#include "venues/registry.hpp"

namespace qv::app {

FeedFactory default_feed_factory() {
  return [](bool demo, net::HttpGetter& http, Clock& clock) -> std::unique_ptr<venues::MarketFeed> {
    if (demo) return std::make_unique<paper::DemoMarket>(clock);
    return std::make_unique<venues::BybitMarket>(http, clock, venues::host("bybit"));
  };
}

Dependencies default_dependencies() {
  Dependencies deps;
  deps.http = std::make_unique<net::HttpsClient>();
  deps.clock = &system_clock();
  deps.feed = default_feed_factory();
  return deps;
}

Application::Application(std::filesystem::path db_path_in, bool demo_in, Dependencies deps)
    : db_path(std::move(db_path_in)),
      demo(demo_in),
      token(random_token()),
      clock(deps.clock != nullptr ? *deps.clock : system_clock()),
      web_dir(default_web_dir()) {
  if (db_path.has_parent_path()) std::filesystem::create_directories(db_path.parent_path());
  venues::load_host_overrides();  // HALVORY_VENUE_HOSTS, before any adapter takes its host
  store = std::make_unique<paper::Store>(db_path);  // fails here while another terminal holds the database
  engine = std::make_unique<paper::Engine>(*store, clock);
  // Construction order of the services: paper store and engine (its file lock
  // keeps a second process off the database), spot scanner on
  // sibling(P, "-spot.sqlite3"), sync layer over it, futures scanner, desk on
  // sibling(P, "-workbench.sqlite3") (then handed to the sync layer), market
  // feed, and finally the check of every bot's source against the feed's.
  http = deps.http ? std::move(deps.http) : std::make_unique<net::HttpsClient>();
  spot = std::make_unique<spot::SpotScanner>(sibling(db_path, "-spot.sqlite3"), spot::public_providers(*http, clock),
                                             clock);
  sync = std::make_unique<Sync>(*spot, clock);
  futures = std::make_unique<qv::futures::FuturesScanner>(*http, clock);
  desk::DeskLinks links;
  links.spot = spot.get();
  links.futures = futures.get();
  links.stop = &stop;
  links.active = &active;
  links.background = &background;
  links.link = sync.get();  // the desk asks the sync layer whether it is linked
  links.version = VERSION;
  desk = std::make_unique<desk::Desk>(std::move(links), sibling(db_path, "-workbench.sqlite3"), clock);
  sync->set_desk(desk.get());  // the desk a LAN host shares
  market = (deps.feed ? deps.feed : default_feed_factory())(demo, *http, clock);
  const Json state = engine->snapshot();
  for (const Json& bot : state["bots"])
    if (bot["source"] != market->source())
      throw UserError("Источник данных не соответствует базе. Используйте отдельную базу для демонстрации.");
}

Application::~Application() {
  // The desk goes before the sync layer: no LAN handler may still reach it.
  if (sync) sync->close();
  close_store();
}

void Application::close_store() {
  if (store) store->close();
}

std::string Application::source() const { return market ? market->source() : (demo ? "demo" : "bybit"); }

// A quote that arrived but whose effects could not be written.
static constexpr std::string_view STORAGE_MESSAGE =
    "Ошибка сохранения: состояние бумажного счёта не удалось записать на диск (диск заполнен или доступен "
    "только для чтения). Котировка не применена, исполнения на старых ценах запрещены.";

static std::string market_message() {
  return std::string("Рыночные данные недоступны. Проверьте интернет, время компьютера и доступ к ") +
         venues::kBybitHost + ". Исполнения на старых ценах запрещены.";
}

Json Application::refresh(const Json& symbol) {
  if (!paper::is_symbol(symbol)) throw UserError("Неподдерживаемая торговая пара.");
  const std::string name = symbol.get<std::string>();
  std::lock_guard serial(refresh_lock);
  auto refuse = [&](const std::string& message) {
    std::lock_guard guard(lock);
    errors[name] = message;
    return UserError(message);
  };
  Json quote;
  try {
    quote = market->fetch(name);
    engine->feed(quote);
  } catch (const StorageError&) {
    // The quote arrived but its effects could not be saved: say so, not "check the internet".
    throw refuse(std::string(STORAGE_MESSAGE));
  } catch (...) {
    // Whatever else failed (network, the feed's checks, the engine's), trading on old prices stays refused.
    throw refuse(market_message());
  }
  try {
    std::lock_guard guard(lock);
    errors.erase(name);
    watched.insert(name);
    auto& points = history[name];
    std::int64_t time = quote.at("time").get<std::int64_t>();
    if (points.empty() || time > points.back().time) {
      points.push_back({time, quote.at("mark").get<std::string>()});
      if (points.size() > HISTORY_POINTS) points.erase(points.begin(), points.end() - HISTORY_POINTS);
    }
    return quote;
  } catch (...) {
    throw refuse(market_message());
  }
}

Json Application::snapshot() {
  Json state = engine->snapshot();  // the engine's lock, released before ours is taken
  state["source"] = source();
  std::lock_guard guard(lock);
  Json errs = Json::object();
  for (const auto& [name, message] : errors) errs[name] = message;
  Json hist = Json::object();
  for (auto name : paper::SYMBOLS) {
    Json points = Json::array();
    if (auto it = history.find(std::string(name)); it != history.end())
      for (const PricePoint& p : it->second) points.push_back(Json{{"time", p.time}, {"price", p.price}});
    hist[std::string(name)] = std::move(points);
  }
  state["errors"] = std::move(errs);
  state["history"] = std::move(hist);
  state["app"] = Json{{"version", VERSION}, {"platform", platform}};
  return state;
}

std::filesystem::path Application::sibling(const std::filesystem::path& db_path, const std::string& suffix) {
  return db_path.parent_path() / (db_path.stem().string() + suffix);
}

void Application::poll() {
  while (!stop.wait_for(std::chrono::seconds(5))) {
    if (!active.is_set()) continue;
    try {
      std::set<std::string> symbols;
      {
        std::lock_guard guard(lock);
        symbols = watched;
      }
      const Json state = engine->snapshot();
      for (const Json& bot : state["bots"])
        if (bot["status"] != "stopped") symbols.insert(bot["symbol"].get<std::string>());
      for (const std::string& name : symbols) {
        if (stop.is_set()) return;
        try {
          refresh(Json(name));
        } catch (const UserError&) {
        }
      }
    } catch (const std::exception&) {
      // The poller outlives any failure; the next cycle tries again.
    }
  }
}

}  // namespace qv::app
