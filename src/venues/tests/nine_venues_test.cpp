// All nine spot adapters against the local venue simulator over HTTPS, pointed
// there the way a person does it: HALVORY_VENUE_HOSTS and SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

class NineVenues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim = new sim::Simulator();
    hosts = new qv::test::SimHosts(*sim);
    client = new net::HttpsClient();
  }
  static void TearDownTestSuite() {
    delete hosts;
    delete client;
    delete sim;
  }
  static sim::Simulator* sim;
  static qv::test::SimHosts* hosts;
  static net::HttpsClient* client;
};
sim::Simulator* NineVenues::sim = nullptr;
qv::test::SimHosts* NineVenues::hosts = nullptr;
net::HttpsClient* NineVenues::client = nullptr;

struct Read {
  std::shared_ptr<const Catalog> catalog;
  TickerBatch batch;
  std::string error;
};

TEST_F(NineVenues, CataloguesTickersAndBooksInParallel) {
  std::map<std::string, std::unique_ptr<PublicSpot>> adapters;
  for (std::string_view key : EXCHANGES) adapters[std::string(key)] = std::make_unique<PublicSpot>(std::string(key), *client);

  std::map<std::string, Read> reads;
  for (std::string_view key : EXCHANGES) reads[std::string(key)];
  std::vector<std::thread> workers;
  for (auto& [key, read] : reads) {
    PublicSpot& spot = *adapters.at(key);
    Read& out = read;
    workers.emplace_back([&spot, &out] {
      try {
        out.catalog = spot.instruments();
        out.batch = spot.tickers();
      } catch (const std::exception& e) {
        out.error = e.what();
      }
    });
  }
  for (std::thread& t : workers) t.join();

  for (const auto& [key, read] : reads) {
    SCOPED_TRACE(key);
    ASSERT_EQ(read.error, "");
    const Catalog& catalog = *read.catalog;
    EXPECT_GT(catalog.size(), 250u);
    EXPECT_GT(read.batch.quotes.size(), 250u);
    EXPECT_EQ(read.batch.catalog_count, static_cast<std::int64_t>(catalog.size()));
    // The rows every venue's rules must refuse, and the one code that only looks leveraged.
    for (const char* absent : {"BTC3LUSDT", "ETH5SUSDT", "DUPUSDT", "OLDUSDT", "FLAGUSDT"})
      EXPECT_EQ(catalog.count(absent), 0u) << absent;
    EXPECT_EQ(catalog.count("BTC4LUSDT"), 1u);
    // A crossed and a bid-less instrument are rejected rows, never quotes.
    EXPECT_EQ(read.batch.quotes.count("CROSSUSDT"), 0u);
    EXPECT_EQ(read.batch.quotes.count("NOBIDUSDT"), 0u);
    EXPECT_GE(read.batch.rejected, 2);
    EXPECT_EQ(read.batch.quotes.at("BTCUSDT").symbol, "BTCUSDT");
  }

  // Venue names survive normalisation.
  EXPECT_EQ(reads["kraken"].catalog->at("BTCUSDT").native, "XBTUSDT");
  EXPECT_EQ(reads["kraken"].catalog->at("DOGEUSDT").native, "XDGUSDT");
  EXPECT_EQ(reads["gate"].catalog->at("ETHUSDT").native, "ETH_USDT");
  EXPECT_EQ(reads["kucoin"].catalog->at("ETHUSDT").native, "ETH-USDT");
  EXPECT_EQ(reads["bingx"].catalog->at("ETHUSDT").native, "ETH-USDT");
  // Kraken rows quoted under their altname find their instrument through the alias.
  std::size_t by_alias = 0;
  for (const auto& [symbol, record] : *reads["kraken"].catalog)
    if (record.alias && *record.alias != record.native && reads["kraken"].batch.quotes.count(symbol)) ++by_alias;
  EXPECT_GT(by_alias, 10u);
  // BingX rows without a close time carry no source time; the others do.
  std::size_t untimed = 0;
  for (const Quote& q : reads["bingx"].batch.quotes) untimed += q.source_time ? 0 : 1;
  EXPECT_GT(untimed, 0u);
  EXPECT_LT(untimed, reads["bingx"].batch.quotes.size());

  for (std::string_view key : EXCHANGES) {
    SCOPED_TRACE(key);
    const BookRecord book = adapters.at(std::string(key))->book("ETHUSDT");
    EXPECT_FALSE(book.asks.empty());
    EXPECT_FALSE(book.bids.empty());
    EXPECT_LE(book.asks.size(), 50u);
    EXPECT_LE(book.bids.size(), 50u);
    const bool untimed_venue = key == "binance" || key == "kraken" || key == "mexc";  // as documented
    EXPECT_EQ(book.source_time.has_value(), !untimed_venue);
  }
}

// The simulator's faults in the six further venues' own formats.
TEST_F(NineVenues, FaultsInTheFurtherVenuesFormats) {
  struct Case {
    const char* venue;
    const char* endpoint;
    const char* kind;
    const char* expected;
  };
  const Case cases[] = {
      {"binance", "catalog", "envelope", "Binance вернул ошибку API."},
      {"kucoin", "tickers", "envelope", "KuCoin вернул ошибку API."},
      {"bitget", "book", "envelope", "Bitget вернул ошибку API."},
      {"kraken", "catalog", "envelope", "Kraken вернул ошибку API."},
      {"bingx", "tickers", "envelope", "BingX вернул ошибку API."},
      {"kucoin", "tickers", "stale", "Публичный API не вернул пригодных Bid/Ask."},
      {"bitget", "tickers", "stale", "Публичный API не вернул пригодных Bid/Ask."},
      {"gate", "book", "crossed", "Пустой или перекрещенный стакан."},
      {"kraken", "book", "empty", "Пустой или перекрещенный стакан."},
      {"kucoin", "book", "crossed", "Пустой или перекрещенный стакан."},
      {"binance", "book", "451", "API недоступен из этой сети (HTTP 451)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.venue) + " " + c.endpoint + " " + c.kind);
    PublicSpot spot(c.venue, *client);
    if (std::string(c.endpoint) != "catalog") spot.instruments();
    sim->set_fault(c.venue, c.endpoint, sim::Fault{c.kind, 0, 1});
    EXPECT_EQ(user_error([&] {
                if (std::string(c.endpoint) == "book")
                  spot.book("ETHUSDT");
                else
                  spot.tickers();
              }),
              c.expected);
    sim->clear_faults();
  }
  // BingX rows without a close time are not tested for staleness: two-minute-old
  // stamps reject the others, and only the untimed rows remain.
  PublicSpot bingx("bingx", *client);
  bingx.instruments();
  sim->set_fault("bingx", "tickers", sim::Fault{"stale", 0, 1});
  const TickerBatch stale = bingx.tickers();
  EXPECT_GT(stale.quotes.size(), 10u);
  EXPECT_GT(stale.rejected, 100);
  for (const Quote& q : stale.quotes) EXPECT_FALSE(q.source_time.has_value()) << q.symbol;

  // Gate has no error envelope: its error body is simply not a list of pairs.
  PublicSpot gate("gate", *client);
  sim->set_fault("gate", "catalog", sim::Fault{"envelope", 0, 1});
  bool user_error_seen = false, shape_error_seen = false;
  try {
    gate.instruments();
  } catch (const UserError&) {
    user_error_seen = true;
  } catch (const std::exception&) {
    shape_error_seen = true;
  }
  EXPECT_FALSE(user_error_seen);
  EXPECT_TRUE(shape_error_seen);
}

// Faults every venue's simulator honours, and books that stay put between requests.
TEST_F(NineVenues, InactiveCataloguesOtherBooksAndStableBooks) {
  for (std::string_view key : EXCHANGES) {
    SCOPED_TRACE(key);
    PublicSpot spot(std::string(key), *client);
    sim->set_fault(std::string(key), "catalog", sim::Fault{"inactive", 0, 1});
    EXPECT_EQ(user_error([&] { spot.instruments(); }), "Нет поддерживаемых активных спотовых инструментов USDT.");
  }
  for (const char* venue : {"bybit", "kraken"}) {
    PublicSpot spot(venue, *client);
    spot.instruments();
    sim->set_fault(venue, "book", sim::Fault{"other-book", 0, 1});
    EXPECT_EQ(user_error([&] { spot.book("ETHUSDT"); }), "Получен стакан другого инструмента.") << venue;
  }
  // Twenty KuCoin books of a coin that is rich on KuCoin are one book, and its
  // best prices are the tickers'.
  const sim::Market& market = sim->market();
  std::string symbol;
  for (const sim::Coin& c : market.coins())
    if (c.kind.empty() && market.listed("kucoin", c) && market.price("kucoin", c) > c.mid * 1.01) {
      symbol = c.base + "USDT";
      break;
    }
  ASSERT_FALSE(symbol.empty());
  PublicSpot kucoin("kucoin", *client);
  const TickerBatch batch = kucoin.tickers();
  const Quote& top = batch.quotes.at(symbol);
  for (int i = 0; i < 20; ++i) {
    const BookRecord book = kucoin.book(symbol);
    ASSERT_EQ(Decimal(book.asks.front().price), top.ask) << symbol << " " << i;
    ASSERT_EQ(Decimal(book.bids.front().price), top.bid) << symbol << " " << i;
  }
}

// Catalogue, tickers and books of a venue go over one kept-alive connection:
// one TLS handshake per venue, counted at the simulator.
TEST_F(NineVenues, OneConnectionPerVenue) {
  net::HttpsClient fresh;
  sim->clear_requests();
  for (std::string_view key : EXCHANGES) {
    PublicSpot spot(std::string(key), fresh);
    spot.instruments();
    spot.tickers();
    for (const char* symbol : {"ETHUSDT", "BTCUSDT", "ETHUSDT"}) spot.book(symbol);
  }
  std::map<std::string, std::set<std::uint64_t>> connections;
  std::map<std::string, int> requests;
  for (const sim::RequestRecord& r : sim->requests()) {
    connections[r.venue].insert(r.connection);
    ++requests[r.venue];
  }
  for (std::string_view key : EXCHANGES) {
    EXPECT_EQ(connections[std::string(key)].size(), 1u) << key;
    EXPECT_EQ(requests[std::string(key)], 5) << key;
  }
  EXPECT_EQ(fresh.connections_opened(), EXCHANGES.size());
}

}  // namespace
}  // namespace qv::venues
