// The scanner's view of the public spot adapters: venue order survives from the
// ticker answer to the ranked candidates.
#include "spot/public_provider.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "spot/pricing.hpp"
#include "venues/tests/fakes.hpp"

namespace qv::spot {
namespace {

struct Okx {
  venues::test::FakeGetter http;
  venues::test::FakeClock clock;
  venues::PublicSpot spot{"okx", http, clock};

  // Three instruments, quoted in the order given, all at one price.
  explicit Okx(const std::vector<std::string>& bases, const std::string& bid, const std::string& ask) {
    spot.host = http.host;
    Json catalog = Json::array();
    Json tickers = Json::array();
    for (const std::string& base : bases) {
      catalog.push_back({{"instType", "SPOT"}, {"instId", base + "-USDT"}, {"baseCcy", base}, {"quoteCcy", "USDT"},
                         {"state", "live"}, {"lotSz", "0.01"}, {"minSz", "0.01"}});
      tickers.push_back({{"instId", base + "-USDT"}, {"bidPx", bid}, {"askPx", ask}, {"bidSz", "1000"},
                         {"askSz", "1000"}, {"ts", std::to_string(clock.wall)}});
    }
    http.answers["/api/v5/public/instruments"] = {200, write_packed(Json{{"code", "0"}, {"data", catalog}})};
    http.answers["/api/v5/market/tickers"] = {200, write_packed(Json{{"code", "0"}, {"data", tickers}})};
  }
};

TEST(PublicProvider, EqualScoresKeepTheVenuesOrder) {
  const std::vector<std::string> order{"ZED", "ALPHA", "MID"};
  Okx buy(order, "0.99", "1.00");
  Okx sell(order, "1.02", "1.03");
  TickerBatch a = from_batch(buy.spot.tickers());
  TickerBatch b = from_batch(sell.spot.tickers());
  std::vector<std::string> listed;
  for (const Quote& q : a.quotes) listed.push_back(q.symbol);
  EXPECT_EQ(listed, (std::vector<std::string>{"ZEDUSDT", "ALPHAUSDT", "MIDUSDT"}));

  // The two adapters stand for two venues with equal fees.
  a.exchange = "bybit";
  for (Quote& q : a.quotes) q.exchange = "bybit";
  PricingModel model;
  model.budget = Decimal(100);
  model.buffer_bps = Decimal(0);
  model.min_spread_pct = Decimal(0);
  model.fees_bps = {{"bybit", Decimal(10)}, {"okx", Decimal(10)}};
  const CandidateSet set = candidates({a, b}, model, buy.clock);
  std::vector<std::string> ids;
  for (const Candidate& c : set.rows) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ZEDUSDT:bybit:okx", "ALPHAUSDT:bybit:okx", "MIDUSDT:bybit:okx"}));
}

}  // namespace
}  // namespace qv::spot
