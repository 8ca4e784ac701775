// The futures scanner over in-memory venues: route counts, error keys, the
// settings it refuses, one scan at a time, the stale flags and the CSV.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "futures/scanner.hpp"
#include "futures/tests/support.hpp"
#include "support/json_shape.hpp"

namespace qv::futures {
namespace {

using qv::test::key_shape;
using test::FakeClock;
using test::user_error;

// A fresh two-level book around `mid`; venues differ a little so routes are priced.
PerpetualBook perp_book(const std::string& venue, const std::string& symbol, std::int64_t now, int mid) {
  // The caller passes the time, so a test can make a book as old as it likes; received and
  // source_time are equal and age together.
  PerpetualBook b;
  b.spec.symbol = symbol;
  // Cuts the four letters of USDT: BTCUSDT gives BTC. Symbols with another length of quote
  // currency would get a wrong base.
  b.spec.base = symbol.substr(0, symbol.size() - 4);
  b.spec.native = symbol;
  b.spec.qty_step = "0.001";
  b.spec.min_qty = "0.001";
  // Best price comes first on both sides: for mid 100 the asks are 101 and 102, the bids 99 and
  // 98, each 50 deep.
  b.asks = {{std::to_string(mid + 1), "50"}, {std::to_string(mid + 2), "50"}};
  b.bids = {{std::to_string(mid - 1), "50"}, {std::to_string(mid - 2), "50"}};
  b.exchange = venue;
  b.received = now;
  b.source_time = now;
  b.latency_ms = 10;
  return b;
}

// A perpetual venue whose prices depend only on `mid` and the shared clock. Tests steer it through
// the public hooks and fields, which are read on each call, so they can be changed between two
// scans of the same scanner. The clock is held by reference and must outlive the provider.
class FakePerp : public PerpetualProvider {
 public:
  FakePerp(std::string venue, FakeClock& clock, int mid) : venue_(std::move(venue)), clock_(clock), mid_(mid) {}
  std::function<void()> on_fetch;  // may throw or block
  std::function<void()> on_book;
  // What has_book reports: with false the scanner has to use the book that came inside the quote.
  bool with_book = true;
  std::int64_t book_age = 0;  // ms the books of `book` lag behind the clock

  PerpetualQuote fetch(const std::string& symbol) override {
    // The hook runs before the quote is built, so a throw replaces the answer and a clock change
    // made in it shows in the time stamps.
    if (on_fetch) on_fetch();
    PerpetualQuote q;
    q.exchange = venue_;
    q.symbol = symbol;
    q.base = symbol.substr(0, symbol.size() - 4);
    q.bid = std::to_string(mid_ - 1);
    q.ask = std::to_string(mid_ + 1);
    q.mark = std::to_string(mid_);
    q.time = clock_.wall_ms();
    q.received = clock_.wall_ms();
    q.funding_rate = "0.0001";
    q.next_funding = clock_.wall + 1000;
    q.funding_interval_hours = "8";
    q.funding_24h_pct = "0.0300";
    // This book takes the current time and ignores book_age, which ages only the books returned by
    // `book`.
    q.book = perp_book(venue_, symbol, clock_.wall, mid_);
    return q;
  }
  bool has_book() const override { return with_book; }
  PerpetualBook book(const std::string& symbol) override {
    if (on_book) on_book();
    return perp_book(venue_, symbol, clock_.wall - book_age, mid_);
  }

 private:
  std::string venue_;
  FakeClock& clock_;
  int mid_;
};

// The spot side of a venue. Only coins and book give data; the shared clock is held by reference,
// as in FakePerp.
class FakeSpot : public spot::SpotProvider {
 public:
  FakeSpot(std::string venue, FakeClock& clock, int mid) : venue_(std::move(venue)), clock_(clock), mid_(mid) {}
  std::function<void()> on_book;
  std::shared_ptr<const venues::CoinNetworks> coin_list;  // null: the venue publishes none
  // Counts calls to coins, including those that return null, so a test can prove how often a scan
  // asks.
  std::atomic<int> coin_reads{0};
  void instruments() override {}
  std::shared_ptr<const venues::CoinNetworks> coins() override {
    ++coin_reads;
    return coin_list;
  }
  // A call here would be a change in what the scanner uses, so it throws instead of returning an
  // empty batch.
  spot::TickerBatch tickers() override { throw std::logic_error("not used by the futures scanner"); }
  spot::Book book(const std::string& symbol) override {
    if (on_book) on_book();
    // Reuses the perpetual book and converts it, so spot and perpetual books have the same shape
    // and differ by their mid price.
    return spot_book(perp_book(venue_, symbol, clock_.wall, mid_));
  }

 private:
  std::string venue_;
  FakeClock& clock_;
  int mid_;
};

// A scanner wired to one fake perpetual and one fake spot provider per venue. The maps share
// ownership with the scanner's providers, so a hook set through `perps` or `spots` takes effect in
// the next call. The clock is declared first and so destroyed last, after everything that refers
// to it.
struct Venues {
  FakeClock clock;
  std::map<std::string, std::shared_ptr<FakePerp>> perps;
  std::map<std::string, std::shared_ptr<FakeSpot>> spots;
  std::unique_ptr<FuturesScanner> scanner;

  Venues() {
    Providers providers;
    spot::Providers spot_providers;
    int mid = 100;
    for (auto key : VENUES) {
      const std::string venue(key);
      perps[venue] = std::make_shared<FakePerp>(venue, clock, mid);
      // Spot sits 3 below the perpetual of its venue. For the first venue, mid 100, the spot ask
      // is 98 and the perpetual bid 99, so buying spot and selling the perpetual has a positive
      // gross spread.
      spots[venue] = std::make_shared<FakeSpot>(venue, clock, mid - 3);
      providers[venue] = perps[venue];
      spot_providers[venue] = spots[venue];
      mid += 1;
    }
    scanner = std::make_unique<FuturesScanner>(providers, spot_providers, clock);
  }
};

// Counts routes by kind. A caller that indexes the result with a kind that did not occur gets 0,
// which the single-venue case relies on.
std::map<std::string, int> kinds(const Json& snap) {
  std::map<std::string, int> out;
  for (const Json& route : snap["routes"]) ++out[route["kind"].get<std::string>()];
  return out;
}

TEST(FuturesScanner, RouteCountsForVenuesAndSymbols) {
  // For n venues each symbol gives n * (n - 1) ordered pairs of perpetuals and n spot-futures
  // routes. Three venues give 6 and 3, and two symbols double that to 12 and 6.
  const struct {
    Json exchanges, symbols;
    int futures_futures, spot_futures;
  } cases[] = {
      {{"okx"}, {"BTCUSDT"}, 0, 1},
      {{"bybit", "okx"}, {"BTCUSDT"}, 2, 2},
      {{"bybit", "binance", "okx"}, {"BTCUSDT"}, 6, 3},
      {{"bybit", "binance", "okx"}, {"BTCUSDT", "ETHUSDT"}, 12, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exchanges.dump() + " " + c.symbols.dump());
    // The scanner remembers its last settings, so each case starts with a new one.
    Venues v;
    const Json snap = v.scanner->scan(Json{{"exchanges", c.exchanges}, {"symbols", c.symbols}});
    EXPECT_TRUE(snap["errors"].empty()) << snap["errors"].dump();
    EXPECT_EQ(snap["quotes"].size(), c.exchanges.size() * c.symbols.size());
    EXPECT_EQ(kinds(snap)["futures-futures"], c.futures_futures);
    EXPECT_EQ(kinds(snap)["spot-futures"], c.spot_futures);
    for (const Json& route : snap["routes"]) {
      ASSERT_TRUE(route["depth"].is_object()) << route.dump();
      EXPECT_EQ(route["stale"], false);
      EXPECT_NE(route["buy"], route["sell"]);
      if (route["kind"] == "spot-futures") {
        EXPECT_EQ(route["buy"], route["sell"].get<std::string>() + ":spot");
        // The spot leg pays the spot fee, the perpetual leg the perpetual fee.
        const Json& d = route["depth"];
        // Default fees are 10 bps for spot and 6 bps for perpetuals, hence 0.001 of the buy cost
        // plus 0.0006 of the sell proceeds. Swapped legs would give another sum.
        EXPECT_EQ(Decimal(d["fees"].get<std::string>()),
                  Decimal(d["buy_cost"].get<std::string>()) * Decimal("0.001") +
                      Decimal(d["sell_proceeds"].get<std::string>()) * Decimal("0.0006"))
            << route.dump();
      }
    }
    // The book a quote brings serves pricing only and must not reach the snapshot.
    for (const Json& quote : snap["quotes"]) EXPECT_FALSE(quote.contains("book"));
  }
}

// Counts the calls inside a section at once and keeps the highest count.
struct InFlight {
  std::atomic<int> now{0}, most{0};
  void operator()() {
    const int n = ++now;
    // Raises `most` to n unless another thread has stored a higher count. A failed exchange
    // reloads m, so the condition is tested again against the new value.
    for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
    }
    // Holds the section open long enough for parallel calls to overlap; without it the lower
    // bounds in the test could fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --now;
  }
};

// The upper bounds are the scanner's limits. The lower bounds of 2 prove that calls do overlap, as
// a purely sequential scan would also satisfy the limits.
TEST(FuturesScanner, AtMostThreeQuotesAndSixBooksInFlight) {
  Venues v;
  InFlight quotes, books;
  for (auto key : VENUES) {
    v.perps[std::string(key)]->on_fetch = [&] { quotes(); };
    v.perps[std::string(key)]->on_book = [&] { books(); };
    v.spots[std::string(key)]->on_book = [&] { books(); };
  }
  // Three venues times three symbols make nine quotes, well over the limit of three at once.
  const Json snap = v.scanner->scan(Json{{"symbols", {"BTCUSDT", "ETHUSDT", "SOLUSDT"}}});
  EXPECT_EQ(snap["quotes"].size(), 9u);
  EXPECT_LE(quotes.most, 3);
  EXPECT_GE(quotes.most, 2);
  EXPECT_LE(books.most, 6);
  EXPECT_GE(books.most, 2);
}

// One venue's books come one at a time, a 1.05 s pacing turn each (as a venue
// paced like BingX would give them). Each route's two books are fetched
// together and priced at once, symbol by symbol, so no route is judged on
// books of different moments: every route is priced.
TEST(FuturesScanner, RoutesWithASlowlyPacedLegArePriced) {
  Venues v;
  const std::vector<std::string> symbols{"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT"};
  // The default list does not admit every symbol used here (XRPUSDT is refused by default), so it
  // is widened before the scan.
  v.scanner->set_allowed_symbols(symbols);
  std::mutex turn;
  v.perps["okx"]->on_book = [&] {
    // The lock makes the turns strictly one after another. The fake stamps its book after the hook
    // returns, so an okx book carries the time at the end of its turn or later.
    std::lock_guard guard(turn);
    v.clock.wall += 1050;
  };
  const Json snap = v.scanner->scan(Json{{"symbols", symbols}});
  EXPECT_TRUE(snap["errors"].empty()) << snap["errors"].dump();
  // Five symbols times nine routes: six ordered perpetual pairs and three spot-futures routes
  // each.
  ASSERT_EQ(snap["routes"].size(), 45u);
  int with_okx = 0;
  for (const Json& route : snap["routes"]) {
    with_okx += route["buy"] == "okx" || route["sell"] == "okx";
    EXPECT_EQ(route["error"], "") << route.dump();
  }
  // Per symbol okx is a leg of four perpetual pairs and sells in one spot-futures route, so 5 * 5
  // = 25. The buy side "okx:spot" does not match by itself, but its sell side does.
  EXPECT_EQ(with_okx, 25);
  // Listed in the usual order all the same: pairs of perpetuals first, then spot against perpetual.
  EXPECT_EQ(kinds(snap)["futures-futures"], 30);
  for (std::size_t r = 30; r < 45; ++r) EXPECT_EQ(snap["routes"][r]["kind"], "spot-futures");
}

TEST(FuturesScanner, FailuresAreKeyedAndLeaveTheRestPriced) {
  Venues v;
  v.perps["binance"]->on_fetch = [] { throw UserError("Публичный API вернул HTTP 500."); };
  v.perps["okx"]->on_book = [] { throw std::runtime_error("connection reset"); };
  v.spots["bybit"]->on_book = [] { throw std::runtime_error("connection reset"); };
  const Json snap = v.scanner->scan(Json::object());
  using Errors = std::map<std::string, std::string>;  // completion order varies
  // A failed quote is keyed venue:symbol, a failed book venue:spot:symbol or venue:futures:symbol.
  // The text of a UserError is passed on, while any other exception here is replaced by a general
  // message, so "connection reset" does not show.
  EXPECT_EQ(snap["errors"].get<Errors>(), (Errors{{"binance:BTCUSDT", "Публичный API вернул HTTP 500."},
                                                  {"bybit:spot:BTCUSDT", "Стакан недоступен."},
                                                  {"okx:futures:BTCUSDT", "Стакан недоступен."}}));
  // okx keeps its quote but lost its book, bybit has no spot book: nothing to price.
  EXPECT_EQ(snap["quotes"].size(), 2u);
  EXPECT_TRUE(snap["routes"].empty()) << snap["routes"].dump();

  v.perps["okx"]->on_book = nullptr;
  v.perps["okx"]->on_fetch = [] { throw std::runtime_error("malformed answer"); };
  v.spots["bybit"]->on_book = nullptr;
  const Json again = v.scanner->scan(Json::object());
  EXPECT_EQ(again["errors"].get<Errors>(), (Errors{{"binance:BTCUSDT", "Публичный API вернул HTTP 500."},
                                                   {"okx:BTCUSDT", "Публичные данные фьючерса недоступны."}}));
  // With the quotes of binance and okx both gone, bybit has no partner among perpetuals, and only
  // its own spot-futures route remains.
  ASSERT_EQ(again["routes"].size(), 1u);
  EXPECT_EQ(again["routes"][0]["buy"], "bybit:spot");

  // A provider without a book of its own keeps the one its quote brought.
  v.perps["bybit"]->with_book = false;
  // If the scanner asked for this book after all, the throw would cost the route and the count
  // below would be 0.
  v.perps["bybit"]->on_book = [] { throw std::logic_error("must not be asked"); };
  EXPECT_EQ(v.scanner->scan(Json::object())["routes"].size(), 1u);
}

TEST(FuturesScanner, RefusedSettingsChangeNothing) {
  Venues v;
  // A successful scan first, with settings unlike the defaults, so that a refused one that
  // overwrote or reset them would show.
  v.scanner->scan(Json{{"exchanges", {"okx"}}, {"budget", "250.50"}});
  const struct {
    Json raw;
    const char* message;
  } cases[] = {
      {Json::array(), "Неизвестные параметры сканера фьючерсов."},
      {{{"leverage", 2}}, "Неизвестные параметры сканера фьючерсов."},
      {{{"exchanges", {"bybit", "bybit"}}}, "Проверьте выбранные биржи и пары."},
      {{{"exchanges", {"mexc"}}}, "Проверьте выбранные биржи и пары."},
      {{{"exchanges", Json::array()}}, "Проверьте выбранные биржи и пары."},
      {{{"symbols", {"XRPUSDT"}}}, "Проверьте выбранные биржи и пары."},
      {{{"symbols", "BTCUSDT"}}, "Проверьте выбранные биржи и пары."},
      {{{"budget", 5}}, "budget: допустимо от 10 до 100000."},
      {{{"fee_bps", "101"}}, "fee_bps: допустимо от 0 до 100."},
      {{{"spot_fee_bps", -1}}, "spot_fee_bps: допустимо от 0 до 100."},
  };
  // One scanner serves all cases, so a change made by any refused input would still be visible in
  // the checks after the loop.
  for (const auto& c : cases) EXPECT_EQ(user_error([&] { v.scanner->scan(c.raw); }), c.message) << c.raw.dump();
  const Json snap = v.scanner->snapshot();
  EXPECT_EQ(snap["config"]["exchanges"], Json({"okx"}));
  EXPECT_EQ(snap["config"]["budget"], "250.50");
  // An empty map repeats the last settings; a widened list admits its symbols.
  EXPECT_EQ(v.scanner->scan(Json::object())["quotes"].size(), 1u);
  // The new symbol list applies to the next scan. The exchange is still okx, because a map that
  // names only symbols leaves the other settings as they were.
  v.scanner->set_allowed_symbols(std::vector<std::string>{"XRPUSDT"});
  EXPECT_EQ(v.scanner->scan(Json{{"symbols", {"XRPUSDT"}}})["quotes"][0]["symbol"], "XRPUSDT");
}

TEST(FuturesScanner, SecondScanIsRefusedWhileOneRuns) {
  Venues v;
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Blocks bybit's quote until the test sets `release`, which keeps the first scan running.
  // `entered` tells the test that the scan has truly begun.
  v.perps["bybit"]->on_fetch = [&] {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  v.perps["okx"]->on_fetch = [] { throw UserError("Лимит API."); };
  // Gives progress a known start time to compare with.
  v.clock.wall = 5'000;
  // Until the join, checks must be EXPECT: a failing ASSERT would return from the test while the
  // thread is joinable, and its destructor would end the process.
  std::thread first([&] { v.scanner->scan(Json{{"exchanges", {"bybit", "okx", "binance"}}}); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  // The refused call asks for a budget of 500; the config check below still expects 1000, so the
  // refusal must come before settings are stored.
  EXPECT_EQ(user_error([&] { v.scanner->scan(Json{{"budget", "500"}}); }), "Дождитесь завершения сканирования фьючерсов.");
  // The other venues answer while bybit still holds its quote.
  const Json expected{{"started", 5'000}, {"venues", {{"bybit", "pending"}, {"okx", "failed"}, {"binance", "done"}}}};
  Json during = v.scanner->snapshot();
  // okx and binance finish on their own threads, so the state is polled, for about 5 seconds at
  // most (500 * 10 ms).
  for (int i = 0; i < 500 && during["progress"] != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    during = v.scanner->snapshot();
  }
  EXPECT_EQ(during["progress"], expected);
  EXPECT_EQ(during["scanning"], true);
  EXPECT_EQ(during["config"]["exchanges"], Json({"bybit", "okx", "binance"}));
  EXPECT_EQ(during["config"]["budget"], "1000");
  {
    // The flag changes under the mutex, so the waiting hook cannot miss the notification between
    // its test and its sleep.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // The hook uses the mutex, the condition variable and the flags of this function, so the thread
  // must end before they go out of scope.
  first.join();
  EXPECT_EQ(v.scanner->snapshot()["scanning"], false);
  EXPECT_FALSE(v.scanner->snapshot().contains("progress"));
}

TEST(FuturesScanner, StaleFlagsOldBooksAndTheCsv) {
  Venues v;
  // Before any scan the export is just the byte order mark and the header. The mark is a separate
  // literal because the "e" of "exchange" is a hex digit and would otherwise be read as part of
  // the last escape.
  EXPECT_EQ(v.scanner->export_csv(),
            "\xEF\xBB\xBF" "exchange,symbol,market,settle,bid,ask,mark,index,time,funding_rate,next_funding,"
            "funding_interval_hours,funding_24h_pct,funding_kind,stale\r\n");
  v.scanner->scan(Json{{"exchanges", {"bybit", "okx"}}});
  // A route is still fresh at exactly 5,000 ms and stale at 5,001.
  v.clock.wall += 5000;
  Json snap = v.scanner->snapshot();
  EXPECT_EQ(snap["now"], v.clock.wall_ms());
  EXPECT_EQ(snap["routes"][0]["stale"], false);
  v.clock.wall += 1;
  EXPECT_EQ(v.scanner->snapshot()["routes"][0]["stale"], true);
  v.clock.wall += 25'000;  // 30,001 ms after the quotes
  snap = v.scanner->snapshot();
  EXPECT_EQ(snap["quotes"][0]["stale"], true);
  // Back to exactly 30,000 ms, the last moment a quote counts as fresh, so the CSV below ends its
  // rows with False.
  v.clock.wall -= 1;
  EXPECT_EQ(v.scanner->snapshot()["quotes"][0]["stale"], false);
  const std::string csv = v.scanner->export_csv();
  // The empty field after mark 100 is the index price, which the fake does not set.
  EXPECT_NE(csv.find("\r\nbybit,BTCUSDT,linear-perpetual,USDT,99,101,100,,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",8,0.0300,\"опубликованная / индикативная ставка, не гарантия следующей выплаты\",False\r\n"),
            std::string::npos)
      << csv;

  // Books older than the depth price accepts leave the route unpriced, with its message.
  v.perps["okx"]->book_age = 20'000;
  snap = v.scanner->scan(Json::object());
  bool unpriced = false;
  for (const Json& route : snap["routes"]) {
    // okx's perpetual book is a leg of every other route here; bybit's spot route uses two fresh
    // books and stays priced.
    if (route["buy"] == "bybit:spot") continue;
    unpriced = true;
    EXPECT_TRUE(route["depth"].is_null());
    EXPECT_EQ(route["error"], "Запрос стакана слишком медленный или данные устарели.");
    EXPECT_FALSE(route.contains("roundtrip_fees_estimate"));
  }
  EXPECT_TRUE(unpriced);
}

// A spot leg carries its venue's word on the coin, read once per scan however
// many symbols it has; perpetual pairs carry none. One venue has nothing to
// compare the token against, so identity stays unknown.
TEST(FuturesScanner, SpotLegsCarryTheirVenuesCoinHints) {
  Venues v;
  // Puts BTC and ETH on one network with the same address; only the last flag differs between the
  // venues, so it alone decides the transfer hint.
  auto list = [](bool withdraw) {
    auto out = std::make_shared<venues::CoinNetworks>();
    for (const char* coin : {"BTC", "ETH"}) venues::add_network(*out, coin, "ERC20", "0xab", true, withdraw);
    return out;
  };
  v.spots["okx"]->coin_list = list(false);
  v.spots["binance"]->coin_list = list(true);
  const Json snap = v.scanner->scan(Json{{"symbols", {"BTCUSDT", "ETHUSDT"}}});
  std::map<std::string, std::set<std::string>> transfer;  // venue -> transfer hints of its spot legs
  for (const Json& route : snap["routes"]) {
    if (route["kind"] == "futures-futures") {
      EXPECT_FALSE(route.contains("hints")) << route.dump();
      continue;
    }
    std::string last;
    for (const auto& [key, value] : route.items()) last = key;
    EXPECT_EQ(last, "hints") << route.dump();  // an added key, after every other
    const Json& h = route["hints"];
    EXPECT_EQ(h["identity"], "unknown");
    transfer[route["sell"]].insert(h["transfer"].get<std::string>());
    // The BTC route carries the same text, so the "ETH" in it stands for the ERC20 network and not
    // for the coin of the route.
    if (route["sell"] == "okx") {
      EXPECT_EQ(h["reason"], "OKX: вывод закрыт (ETH).") << h.dump();
    }
  }
  EXPECT_EQ(transfer, (std::map<std::string, std::set<std::string>>{
                          {"okx", {"closed"}}, {"binance", {"open"}}, {"bybit", {"unknown"}}}));
  // Two symbols, yet one read per venue. bybit counts too: its null list is the reason for the
  // "unknown" hint above.
  for (const auto& [venue, spot] : v.spots) EXPECT_EQ(spot->coin_reads, 1) << venue;
}

// The snapshot keeps its form (keys and their order) for quotes, priced and
// refused routes and keyed errors.
TEST(FuturesScanner, SnapshotFormStaysExact) {
  Venues v;
  // One failed quote and one old book are enough to bring out an error key, priced and refused
  // routes in a single scan. The refused routes add nothing to `errors`, which holds only binance.
  v.perps["binance"]->on_fetch = [] { throw UserError("Публичный API вернул HTTP 500."); };
  v.perps["okx"]->book_age = 20'000;
  const Json snap = v.scanner->scan(Json::object());
  EXPECT_EQ(key_shape(snap), "scanning last_scan quotes routes errors{binance:BTCUSDT} config{exchanges symbols budget "
                         "fee_bps spot_fee_bps} mode now");
  EXPECT_EQ(key_shape(snap["quotes"][0]), "exchange symbol base market settle bid ask mark index time received "
                                      "funding_rate next_funding funding_interval_hours funding_24h_pct funding_kind "
                                      "history contract_value stale");
  // A set, because several routes share a form. The three forms are bybit's priced spot route,
  // okx's refused spot route, and the refused perpetual pairs, which have no hints.
  std::set<std::string> routes;
  for (const Json& route : snap["routes"]) routes.insert(key_shape(route));
  EXPECT_EQ(routes, (std::set<std::string>{
                        "kind symbol buy sell checked_at depth{qty buy_vwap sell_vwap buy_cost sell_proceeds fees "
                        "reserve result checked_at buy_time sell_time spread_pct} error roundtrip_fees_estimate stale "
                        "hints{identity transfer reason networks}",
                        "kind symbol buy sell checked_at depth error stale hints{identity transfer reason networks}",
                        "kind symbol buy sell checked_at depth error stale"}));
  // Compares the written text, so the order of keys, the spacing and the amounts as strings are
  // all fixed, along with the default settings.
  EXPECT_EQ(write_json(snap["config"]),
            R"({"exchanges": ["bybit", "binance", "okx"], "symbols": ["BTCUSDT"], "budget": "1000", "fee_bps": "6", )"
            R"("spot_fee_bps": "10"})");
}

}  // namespace
}  // namespace qv::futures
