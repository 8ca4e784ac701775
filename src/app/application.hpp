#pragma once
// The one object that owns every service of a running installation, the API
// token, the in-memory price history of the paper symbols and the two event
// flags every background worker watches.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/event.hpp"
#include "core/json.hpp"
#include "net/http_get.hpp"

namespace qv::paper {
class Store;
class Engine;
}  // namespace qv::paper
namespace qv::venues {
class MarketFeed;
}  // namespace qv::venues
namespace qv::spot {
class SpotScanner;
}  // namespace qv::spot
namespace qv::futures {
class FuturesScanner;
}  // namespace qv::futures
namespace qv::desk {
class Desk;
}  // namespace qv::desk
namespace qv {
class Sync;
}  // namespace qv

namespace qv::app {

// One point of a paper symbol's price history: the quote's time and mark price
// (a decimal in plain text form).
struct PricePoint {
  std::int64_t time = 0;
  std::string price;
};

inline constexpr std::size_t HISTORY_POINTS = 360;

// Builds the paper market feed: the offline one in demonstration mode.
using FeedFactory = std::function<std::unique_ptr<venues::MarketFeed>(bool demo, net::HttpGetter& http, Clock& clock)>;

// What an Application is built from, chosen by its caller.
struct Dependencies {
  // The public HTTPS client of the spot and perpetual adapters and the Bybit feed.
  std::unique_ptr<net::HttpGetter> http;
  // The time of every service; must outlive the Application.
  Clock* clock = nullptr;
  FeedFactory feed;
};

// The real ones: the HTTPS client, the system clock, and the Bybit feed (the
// synthetic market in demonstration mode).
Dependencies default_dependencies();
FeedFactory default_feed_factory();

class Application {
 public:
  // Builds every service on the paper database path P (paper.sqlite3, or
  // demo.sqlite3 in demonstration mode); the other files sit beside it.
  // Missing dependencies (null http or clock, empty feed) are taken from
  // default_dependencies().
  Application(std::filesystem::path db_path, bool demo = false, Dependencies deps = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The paper price poller: runs until `stop` is set.
  void poll();

  // Fetches a quote of one paper symbol and feeds it to the engine; any failure
  // is recorded under `errors` and reported as a UserError with the market message.
  Json refresh(const Json& symbol);

  // The engine's snapshot with `source`, `errors`, `history` and `app` added.
  Json snapshot();

  // Closes the paper store, releasing its database lock. Safe to call twice.
  void close_store();

  // The market feed's source: "demo" or "bybit".
  std::string source() const;

  // P's stem followed by `suffix`, in P's folder (the spot and desk databases).
  static std::filesystem::path sibling(const std::filesystem::path& db_path, const std::string& suffix);

  const std::filesystem::path db_path;
  const bool demo;

  // Services, in construction order; each stays null until its module is built:
  // the paper engine over its store, the spot scanner, the sync layer, the
  // futures scanner, the desk and the paper market feed.
  std::unique_ptr<paper::Store> store;
  std::unique_ptr<paper::Engine> engine;

  std::atomic<bool> background{false};
  const std::string token;  // 32 secure random bytes, unpadded base64url; never stored or logged

  // In memory only, empty at every start; guarded by `lock`.
  std::map<std::string, std::string> errors;                // paper symbol -> last market failure
  std::map<std::string, std::vector<PricePoint>> history;  // paper symbol -> points, oldest first
  std::set<std::string> watched;                           // refreshed successfully since start
  std::recursive_mutex lock;
  std::mutex refresh_lock;  // serialises market refreshes

  Event stop;          // set once at shutdown
  Event active{true};  // cleared while the interface is suspended

  Clock& clock;                           // the time of every service
  std::unique_ptr<net::HttpGetter> http;  // the public HTTPS client of the spot adapters and the Bybit feed
  std::unique_ptr<venues::MarketFeed> market;
  // Declared after `http`, which their adapters use, so they go first.
  std::unique_ptr<spot::SpotScanner> spot;
  std::unique_ptr<Sync> sync;
  std::unique_ptr<qv::futures::FuturesScanner> futures;
  // Reaches the scanners, the sync layer and the flags above; goes before them.
  std::unique_ptr<desk::Desk> desk;

  std::string platform = "web";  // "web", "windows" or "android"; set before any worker starts

  // The folder the frame serves the interface files from.
  std::filesystem::path web_dir;
};

}  // namespace qv::app
