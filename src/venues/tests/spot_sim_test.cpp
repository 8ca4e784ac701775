// The adapters against the venue simulator over real loopback HTTPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/errors.hpp"
#include "net/https_client.hpp"
#include "support/sim_hosts.hpp"
#include "venue-sim/sim.hpp"
#include "venues/public_spot.hpp"
#include "venues/registry.hpp"
#include "venues/tests/fakes.hpp"

namespace qv::venues {
namespace {

using test::user_error;

class SpotSim : public ::testing::Test {
 protected:
  void SetUp() override { client = std::make_unique<net::HttpsClient>(); }
  sim::Simulator sim;
  qv::test::SimHosts hosts{sim};
  std::unique_ptr<net::HttpsClient> client;
};

TEST_F(SpotSim, CataloguesTickersAndBooksOfTheThreeVenues) {
  for (const std::string venue : {"bybit", "okx", "mexc"}) {
    SCOPED_TRACE(venue);
    PublicSpot spot(venue, *client);
    EXPECT_TRUE(spot.host.starts_with(sim.https_base()));
    const auto catalog = spot.instruments();
    EXPECT_GT(catalog->size(), 200u);
    for (const char* refused : {"DUPUSDT", "BTC3LUSDT", "ETH5SUSDT", "OLDUSDT"}) EXPECT_EQ(catalog->count(refused), 0u) << refused;
    EXPECT_EQ(catalog->count("BTC4LUSDT"), 1u);

    const TickerBatch batch = spot.tickers();
    EXPECT_GT(batch.quotes.size(), 200u);
    EXPECT_EQ(batch.rejected, 2);  // CROSS (bid above ask) and NOBID (zero bid)
    EXPECT_EQ(batch.quotes.count("CROSSUSDT"), 0u);

    const BookRecord book = spot.book("BTCUSDT");
    EXPECT_EQ(book.asks.size(), 50u);
    EXPECT_EQ(book.bids.size(), 50u);
    EXPECT_EQ(book.source_time.has_value(), venue != "mexc");  // MEXC's documented book has no time
    EXPECT_EQ(spot.book("ZEROUSDT").asks.size(), 40u);  // zero-size levels dropped
    EXPECT_EQ(user_error([&] { spot.book("NOBIDUSDT"); }), "Пустой или перекрещенный стакан.");
    EXPECT_EQ(user_error([&] { spot.book("CROSSUSDT"); }), "Пустой или перекрещенный стакан.");
  }
  PublicSpot mexc("mexc", *client);
  EXPECT_EQ(mexc.instruments()->at("BTCUSDT").qty_step, "1E-8");
  EXPECT_EQ(mexc.instruments()->at("ETHUSDT").qty_step, "0.000001");
  // The venues price the same coin differently.
  PublicSpot okx("okx", *client);
  EXPECT_NE(okx.tickers().quotes.at("BTCUSDT").bid, mexc.tickers().quotes.at("BTCUSDT").bid);
}

TEST_F(SpotSim, RequestsOfOneAdapterStartPacedApart) {
  for (const auto& [venue, gap] : {std::pair{"okx", 60}, std::pair{"bingx", 1050}}) {
    PublicSpot spot(venue, *client);
    sim.clear_requests();
    for (int i = 0; i < 3; ++i) {
      try {
        spot._get("/api/v5/public/instruments", {{"instType", "SPOT"}});
      } catch (const UserError&) {  // bingx is not served yet: 404
      }
    }
    const auto log = sim.requests();
    ASSERT_EQ(log.size(), 3u);
    // The simulator stamps connection arrival, which trails the request start by
    // a varying delay (scheduling on a busy machine, or two cores under the
    // sanitizers, has delayed one stamp by nearly 60 ms against the next); hence
    // an allowance that grows with the gap. The exact gap is checked with an
    // injected clock.
    const int allowance = std::max(40, gap / 10);
    for (std::size_t i = 1; i < log.size(); ++i) {
      EXPECT_GE(log[i].at - log[i - 1].at, std::chrono::milliseconds(gap - allowance)) << venue;
    }
  }
}

TEST_F(SpotSim, InjectedFaults) {
  struct Case {
    const char* venue;
    const char* endpoint;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"mexc", "tickers", "451", "API недоступен из этой сети (HTTP 451)."},
      {"okx", "tickers", "403", "API недоступен из этой сети (HTTP 403)."},
      {"bybit", "tickers", "500", "Публичный API вернул HTTP 500."},
      {"okx", "tickers", "envelope", "OKX вернул ошибку API."},
      {"bybit", "book", "envelope", "Bybit вернул ошибку API."},
      {"bybit", "tickers", "oversized", "Слишком большой ответ публичного API."},
      {"bybit", "book", "other-book", "Получен стакан другого инструмента."},
      {"okx", "tickers", "stale", "Публичный API не вернул пригодных Bid/Ask."},
      {"bybit", "tickers", "stale", "Публичный API не вернул пригодных Bid/Ask."},
      {"okx", "book", "empty", "Пустой или перекрещенный стакан."},
      {"mexc", "book", "crossed", "Пустой или перекрещенный стакан."},
  };
  for (const Case& c : cases) {
    PublicSpot spot(c.venue, *client);
    spot.instruments();
    sim.set_fault(c.venue, c.endpoint, {c.kind, 0, -1});
    const bool book = std::string(c.endpoint) == "book";
    EXPECT_EQ(user_error([&] { book ? (void)spot.book("ETHUSDT") : (void)spot.tickers(); }), c.message)
        << c.venue << " " << c.endpoint << " " << c.kind;
    sim.clear_faults();
  }
  PublicSpot mexc("mexc", *client);
  mexc.instruments();
  sim.set_fault("mexc", "book", {"malformed", 0, 1});
  const std::string text = user_error([&] { mexc.book("ETHUSDT"); });
  EXPECT_NE(text, "");
  EXPECT_FALSE(text.empty());
}

TEST_F(SpotSim, RateLimitBlocksOnlyThatAdapterWithoutTraffic) {
  PublicSpot okx("okx", *client);
  PublicSpot bybit("bybit", *client);
  okx.instruments();
  sim.set_fault("okx", "tickers", {"429", 0, 1});
  EXPECT_EQ(user_error([&] { okx.tickers(); }), "Лимит API: пауза 60 секунд.");
  const std::size_t seen = sim.requests().size();
  EXPECT_EQ(user_error([&] { okx.tickers(); }), "Лимит API: повторите позже.");
  EXPECT_EQ(user_error([&] { okx.book("BTCUSDT"); }), "Лимит API: повторите позже.");
  EXPECT_EQ(sim.requests().size(), seen);
  EXPECT_FALSE(bybit.tickers().quotes.empty());
}

TEST_F(SpotSim, ConcurrentUsersShareOneCatalogueFetch) {
  PublicSpot spot("mexc", *client);
  std::vector<std::thread> threads;
  std::atomic<int> books{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (!spot.book("BTCUSDT").asks.empty()) ++books;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(books.load(), 6);
  int catalogs = 0;
  for (const auto& r : sim.requests()) catalogs += r.endpoint == "catalog";
  EXPECT_EQ(catalogs, 1);
}

TEST_F(SpotSim, WhollyInactiveCatalogueIsFetchedAgain) {
  PublicSpot spot("okx", *client);
  sim.set_fault("okx", "catalog", {"inactive", 0, 1});
  EXPECT_EQ(user_error([&] { spot.instruments(); }), "Нет поддерживаемых активных спотовых инструментов USDT.");
  EXPECT_GT(spot.instruments()->size(), 200u);
  EXPECT_EQ(sim.requests().size(), 2u);
}

}  // namespace
}  // namespace qv::venues
