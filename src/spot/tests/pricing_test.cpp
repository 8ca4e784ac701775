#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/errors.hpp"
#include "core/input.hpp"
#include "spot/pricing.hpp"
#include "spot/tests/fakes.hpp"

using namespace qv;
using namespace qv::spot;
using qv::spot::test::FakeClock;
using qv::spot::test::user_error;

namespace {

const std::int64_t T0 = 1'700'000'000'000;

PricingModel model(const std::string& budget = "100", const std::string& fee = "10", const std::string& buffer = "5",
                   const std::string& min_spread = "0.3") {
  PricingModel m;
  m.budget = Decimal(budget);
  m.buffer_bps = Decimal(buffer);
  m.min_spread_pct = Decimal(min_spread);
  for (const char* key : {"bybit", "okx", "mexc", "binance", "kucoin", "bitget", "gate", "kraken", "bingx"})
    m.fees_bps[key] = Decimal(fee);
  return m;
}

Quote quote(const std::string& exchange, const std::string& symbol, const char* bid, const char* ask,
            std::int64_t received = T0, std::optional<std::string> size = "1000000") {
  Quote q;
  q.exchange = exchange;
  q.symbol = symbol;
  q.base = symbol.substr(0, symbol.size() - 4);
  q.bid = Decimal(bid);
  q.ask = Decimal(ask);
  if (size) q.bid_qty = q.ask_qty = Decimal(*size);
  q.received = received;
  return q;
}

TickerBatch batch(const std::string& exchange, std::vector<Quote> quotes) {
  TickerBatch b;
  b.exchange = exchange;
  b.quotes = std::move(quotes);
  b.received = T0;
  return b;
}

std::vector<Level> levels(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<Level> out;
  for (const auto& [price, size] : items) out.push_back({Decimal(price), Decimal(size)});
  return out;
}

Book book(const std::string& exchange, std::vector<Level> asks, std::vector<Level> bids, std::int64_t at = T0) {
  Book b;
  b.exchange = exchange;
  b.symbol = "ABCUSDT";
  b.base = "ABC";
  b.asks = std::move(asks);
  b.bids = std::move(bids);
  b.qty_step = Decimal("0.01");
  b.min_qty = Decimal("0.01");
  b.min_notional = Decimal("1");
  b.received = at;
  b.source_time = at;
  b.latency_ms = 100;
  return b;
}

}  // namespace

TEST(Candidates, WorkedExampleAndRowShape) {
  FakeClock clock(T0);
  const auto set = candidates({batch("bybit", {quote("bybit", "ABCUSDT", "0.99", "1.00")}),
                               batch("okx", {quote("okx", "ABCUSDT", "1.02", "1.03")})},
                              model(), clock);
  ASSERT_EQ(set.rows.size(), 1u);  // the reverse pair has a negative spread
  EXPECT_EQ(set.shared, 1);
  EXPECT_EQ(set.total, 1);
  const Json row = set.rows[0].to_json();
  EXPECT_EQ(row.dump(),
            R"({"id":"ABCUSDT:bybit:okx","symbol":"ABCUSDT","base":"ABC","buy":"bybit","sell":"okx","ask":"1.00",)"
            R"("bid":"1.02","spread_pct":"2.00","estimate":"1.7462037962037962037962038","top_capacity":"1001000.00000",)"
            R"("received":1700000000000,"status":"preliminary","depth":null,"anomaly":false,)"
            R"("identity_verified":false,"transfer_verified":false})");
}

TEST(Candidates, FreshnessPairingThresholdsAndRanking) {
  FakeClock clock(T0);
  // Three venues on one symbol give six ordered pairs at a zero threshold.
  auto all = candidates({batch("bybit", {quote("bybit", "AUSDT", "1.00", "1.00")}),
                         batch("okx", {quote("okx", "AUSDT", "1.00", "1.00")}),
                         batch("mexc", {quote("mexc", "AUSDT", "1.00", "1.00"), quote("mexc", "SOLOUSDT", "5", "5")})},
                        model("100", "0", "0", "0"), clock);
  EXPECT_EQ(all.total, 6);
  EXPECT_EQ(all.shared, 1);  // a symbol of one venue is not shared
  std::vector<std::string> ids;
  for (const auto& r : all.rows) ids.push_back(r.buy + ">" + r.sell);
  EXPECT_EQ(ids, (std::vector<std::string>{"bybit>okx", "bybit>mexc", "okx>bybit", "okx>mexc", "mexc>bybit",
                                           "mexc>okx"}));

  // 10,000 ms old is kept, 10,001 ms is dropped; 3,000 ms apart pairs both
  // ways, 3,001 ms apart forms no pair.
  auto ages = candidates({batch("bybit", {quote("bybit", "AUSDT", "1", "1", T0 - 10'000),
                                          quote("bybit", "BUSDT", "1", "1", T0 - 10'001),
                                          quote("bybit", "CUSDT", "1", "1", T0),
                                          quote("bybit", "DUSDT", "1", "1", T0)}),
                          batch("okx", {quote("okx", "AUSDT", "1", "1", T0 - 9'000),
                                        quote("okx", "BUSDT", "1", "1", T0),
                                        quote("okx", "CUSDT", "1", "1", T0 - 3'001),
                                        quote("okx", "DUSDT", "1", "1", T0 - 3'000)})},
                         model("100", "0", "0", "0"), clock);
  EXPECT_EQ(ages.shared, 3);
  ASSERT_EQ(ages.total, 4);
  std::vector<std::string> paired;
  for (const auto& r : ages.rows) paired.push_back(r.id);
  EXPECT_EQ(paired, (std::vector<std::string>{"AUSDT:bybit:okx", "AUSDT:okx:bybit", "DUSDT:bybit:okx",
                                              "DUSDT:okx:bybit"}));
  EXPECT_EQ(ages.rows[0].received, T0 - 10'000);

  // A spread equal to the threshold passes; 25 % is an anomaly and ranks last
  // whatever its estimate; missing sizes and a thin top keep rank but lose the estimate.
  auto ranked = candidates(
      {batch("bybit", {quote("bybit", "EQUSDT", "0.9", "1.00"), quote("bybit", "ANUSDT", "0.9", "1.00"),
                       quote("bybit", "THINUSDT", "0.9", "1.00", T0, "1"),
                       quote("bybit", "NOSZUSDT", "0.9", "1.00", T0, std::nullopt)}),
       batch("okx", {quote("okx", "EQUSDT", "1.003", "1.1"), quote("okx", "ANUSDT", "1.25", "1.3"),
                     quote("okx", "THINUSDT", "1.05", "1.1"), quote("okx", "NOSZUSDT", "1.04", "1.1")})},
      model(), clock);
  ids.clear();
  for (const auto& r : ranked.rows) ids.push_back(r.symbol);
  EXPECT_EQ(ids, (std::vector<std::string>{"THINUSDT", "NOSZUSDT", "EQUSDT", "ANUSDT"}));
  EXPECT_EQ(ranked.rows[2].spread_pct.str(), "0.300");
  EXPECT_TRUE(ranked.rows[3].anomaly);
  EXPECT_FALSE(ranked.rows[0].estimate.has_value());
  EXPECT_EQ(ranked.rows[0].top_capacity->str(), "1.00100");
  EXPECT_FALSE(ranked.rows[1].estimate.has_value());
  EXPECT_FALSE(ranked.rows[1].top_capacity.has_value());
  EXPECT_TRUE(ranked.rows[2].estimate.has_value());
}

TEST(Candidates, CutsToOneHundredFiftyAndReportsTheTotal) {
  FakeClock clock(T0);
  std::vector<Quote> a, b;
  for (int i = 0; i < 200; ++i) {
    const std::string symbol = "S" + std::to_string(i) + "USDT";
    a.push_back(quote("bybit", symbol, "1", "1"));
    b.push_back(quote("okx", symbol, "1.1", "1.1"));
  }
  auto set = candidates({batch("bybit", a), batch("okx", b)}, model(), clock);
  EXPECT_EQ(set.total, 200);
  EXPECT_EQ(set.shared, 200);
  EXPECT_EQ(set.rows.size(), 150u);
}

TEST(Pricing, LevelWalks) {
  const auto asks = levels({{"10", "1.5"}, {"11", "2"}});
  EXPECT_EQ(take_quantity(asks, Decimal("3.5")).str(), "37.0");
  EXPECT_EQ(take_quantity(asks, Decimal("1")).str(), "10");
  EXPECT_EQ(user_error([&] { take_quantity(asks, Decimal("3.51")); }),
            "Недостаточно объёма в полученных 50 уровнях стакана.");
  EXPECT_EQ(quantity_for_budget(asks, Decimal("37")).str(), "3.5");
  EXPECT_EQ(quantity_for_budget(asks, Decimal("26")).str(), "2.5");
  EXPECT_EQ(user_error([&] { quantity_for_budget(asks, Decimal("37.01")); }),
            "Недостаточно объёма покупки на заданную сумму в 50 уровнях.");
}

TEST(PriceDepth, PricesTwoBooks) {
  FakeClock clock(T0 + 1'000);
  const Book buy = book("bybit", levels({{"1.00", "50"}, {"1.01", "100"}}), levels({{"0.99", "10"}}));
  Book sell = book("okx", levels({{"1.05", "10"}}), levels({{"1.03", "60"}, {"1.02", "100"}}), T0 + 500);
  sell.qty_step = Decimal("0.001");
  const DepthResult d = price_depth(buy, sell, model(), clock);
  // 100 / 1.001 = 99.9000999...; 50 at 1.00 then 49.40 at 1.01, rounded to 0.01.
  EXPECT_EQ(d.qty.str(), "99.40");
  EXPECT_EQ(d.buy_cost.str(), "99.8940");
  EXPECT_EQ(d.sell_proceeds.str(), "101.9880");
  EXPECT_EQ(d.fees.str(), "0.2018820");
  EXPECT_EQ(d.reserve.str(), "0.05");
  EXPECT_EQ(d.result.str(), "1.8421180");
  EXPECT_EQ(d.checked_at, T0 + 1'000);
  EXPECT_EQ(*d.buy_time, T0);
  EXPECT_EQ(*d.sell_time, T0 + 500);
  const Json j = d.to_json();
  EXPECT_EQ(j.begin().key(), "qty");
  EXPECT_EQ(j["spread_pct"], ((d.sell_proceeds / d.buy_cost - ONE) * Decimal(100)).str());
}

TEST(PriceDepth, Refusals) {
  const auto asks = levels({{"1.00", "1000"}});
  const auto bids = levels({{"1.01", "1000"}});
  struct Case {
    const char* name;
    std::function<void(Book&, Book&, PricingModel&, FakeClock&)> change;
    std::string message;  // empty: priced
  };
  const std::vector<Case> cases = {
      {"same venue", [](Book&, Book& s, PricingModel&, FakeClock&) { s.exchange = "bybit"; },
       "Стаканы относятся к разным активам или одной бирже."},
      {"other base", [](Book&, Book& s, PricingModel&, FakeClock&) { s.base = "XYZ"; },
       "Стаканы относятся к разным активам или одной бирже."},
      {"5,001 ms old", [](Book& b, Book&, PricingModel&, FakeClock&) { b.received = T0 - 5'001; },
       "Запрос стакана слишком медленный или данные устарели."},
      {"latency 3,001", [](Book&, Book& s, PricingModel&, FakeClock&) { s.latency_ms = 3'001; },
       "Запрос стакана слишком медленный или данные устарели."},
      {"no source time", [](Book&, Book& s, PricingModel&, FakeClock&) { s.source_time.reset(); },
       "Нет свежего времени источника стакана."},
      {"source 5,000 ahead",
       [](Book& b, Book& s, PricingModel&, FakeClock&) { b.source_time = s.source_time = T0 + 5'000; }, ""},
      {"source 5,001 ahead", [](Book& b, Book&, PricingModel&, FakeClock&) { b.source_time = T0 + 5'001; },
       "Нет свежего времени источника стакана."},
      {"source 10,001 behind", [](Book& b, Book&, PricingModel&, FakeClock&) { b.source_time = T0 - 10'001; },
       "Нет свежего времени источника стакана."},
      {"source times 3,001 apart", [](Book& b, Book&, PricingModel&, FakeClock&) { b.source_time = T0 - 3'001; },
       "Стаканы получены с большим временным рассогласованием."},
      {"received 3,001 apart",
       [](Book& b, Book&, PricingModel&, FakeClock& c) { b.received = T0 + 3'001; c.set(T0 + 3'001); },
       "Стаканы получены с большим временным рассогласованием."},
      {"less than one step",
       [](Book& b, Book& s, PricingModel&, FakeClock&) { b.qty_step = Decimal("1000"); s.qty_step = Decimal("1"); },
       "Суммы недостаточно после округления количества."},
      {"below min qty", [](Book&, Book& s, PricingModel&, FakeClock&) { s.min_qty = Decimal("100"); },
       "Объём меньше минимального размера ордера одной из бирж."},
      {"below min notional", [](Book& b, Book&, PricingModel&, FakeClock&) { b.min_notional = Decimal("100"); },
       "Объём меньше минимального размера ордера одной из бирж."},
      {"above max qty", [](Book& b, Book&, PricingModel&, FakeClock&) { b.max_qty = Decimal("10"); },
       "Объём превышает лимит ордера инструмента."},
      {"above max notional", [](Book&, Book& s, PricingModel&, FakeClock&) { s.max_notional = Decimal("50"); },
       "Стоимость превышает лимит рыночного ордера инструмента."},
      {"thin sell book", [](Book&, Book& s, PricingModel&, FakeClock&) { s.bids = levels({{"1.01", "5"}}); },
       "Недостаточно объёма в полученных 50 уровнях стакана."},
  };
  for (const auto& c : cases) {
    Book buy = book("bybit", asks, {});
    Book sell = book("okx", {}, bids);
    PricingModel m = model();
    FakeClock clock(T0);
    c.change(buy, sell, m, clock);
    EXPECT_EQ(user_error([&] { price_depth(buy, sell, m, clock); }), c.message) << c.name;
  }
}

namespace {

// The ranking written plainly: every pair in decimal arithmetic, a stable sort.
std::vector<std::string> plain_ranking(const std::vector<TickerBatch>& batches, const PricingModel& m,
                                       std::int64_t now, std::int64_t& total) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Quote*>> groups;
  for (const auto& b : batches)
    for (const auto& q : b.quotes) {
      if (now - q.received > 10'000) continue;
      if (!groups.count(q.symbol)) order.push_back(q.symbol);
      groups[q.symbol].push_back(&q);
    }
  struct Row {
    std::string text;
    bool anomaly;
    Decimal score;
  };
  std::vector<Row> rows;
  const Decimal reserve = m.budget * m.buffer_bps / Decimal(10000);
  for (const auto& symbol : order) {
    const auto& qs = groups[symbol];
    for (std::size_t i = 0; i < qs.size(); ++i)
      for (std::size_t j = 0; j < qs.size(); ++j) {
        if (i == j || std::llabs(qs[i]->received - qs[j]->received) > 3000) continue;
        const Decimal spread = (qs[j]->bid / qs[i]->ask - Decimal(1)) * Decimal(100);
        if (spread < m.min_spread_pct) continue;
        const Decimal fb = m.fee_fraction(qs[i]->exchange), fs = m.fee_fraction(qs[j]->exchange);
        const Decimal qty = m.budget / (qs[i]->ask * (Decimal(1) + fb));
        const Decimal est = qty * qs[j]->bid * (Decimal(1) - fs) - m.budget - reserve;
        const Decimal cap = std::min(*qs[i]->ask_qty, *qs[j]->bid_qty) * qs[i]->ask * (Decimal(1) + fb);
        rows.push_back({symbol + ":" + qs[i]->exchange + ":" + qs[j]->exchange + " " + spread.str() + " " +
                            (cap < m.budget ? "null" : est.str()),
                        spread > Decimal(20), est});
      }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.anomaly != b.anomaly) return !a.anomaly;
    return b.score < a.score;
  });
  total = static_cast<std::int64_t>(rows.size());
  std::vector<std::string> out;
  for (std::size_t k = 0; k < rows.size() && k < kCandidateLimit; ++k) out.push_back(rows[k].text);
  return out;
}

}  // namespace

// The fast ranking against the plain one on markets built to sit where floating
// point cannot decide: prices apart only in the 22nd digit, spreads exactly at
// the threshold and at the anomaly bound, equal scores on several venues (ties
// in emission order), stale quotes and pairs too far apart in time.
TEST(Candidates, AgreeWithPlainDecimalRanking) {
  const char* venues[] = {"bybit", "okx", "mexc", "binance", "kucoin", "bitget"};
  const char* prices[] = {"1", "1.0000000000000000000001", "0.9999999999999999999999", "1.003", "1.2", "1.25",
                          "0.8", "1.00000000000000000000015", "250.5", "250.50", "1.0030"};
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  struct Case {
    const char* min_spread;
    int symbols;
    bool huge_price;  // beyond the floating-point estimate: the decimal path takes it all
  };
  for (const Case c : {Case{"0", 40, false}, Case{"0.3", 60, false}, Case{"25", 40, false}, Case{"-1", 30, false},
                       Case{"0", 3, false}, Case{"0", 20, true}}) {
    FakeClock clock(T0);
    std::vector<TickerBatch> batches;
    for (const char* v : venues) {
      std::vector<Quote> qs;
      for (int s = 0; s < c.symbols; ++s) {
        const std::string sym = "S" + std::to_string(s) + "USDT";
        const char* ask = c.huge_price && s == 0 ? "1E+120" : prices[next() % std::size(prices)];
        // Bids at the ask, a step below, or priced for spreads of exactly the threshold and 20 %.
        std::string bid = prices[next() % std::size(prices)];
        if (next() % 5 == 0) bid = ask;
        if (next() % 7 == 0) bid = (Decimal(ask) * Decimal("1.2")).str();
        if (next() % 7 == 0) bid = (Decimal(ask) * Decimal("1.003")).str();
        const std::int64_t age = next() % 13 == 0 ? 10'001 : static_cast<std::int64_t>(next() % 3'500);
        qs.push_back(quote(v, sym, bid.c_str(), ask, T0 - age, next() % 4 ? "1000000" : "1"));
      }
      batches.push_back(batch(v, std::move(qs)));
    }
    const auto m = model("100", "10", "5", c.min_spread);
    std::int64_t total = 0;
    const auto want = plain_ranking(batches, m, T0, total);
    const auto set = candidates(batches, m, clock);
    EXPECT_EQ(set.total, total) << c.min_spread;
    std::vector<std::string> got;
    for (const auto& r : set.rows)
      got.push_back(r.id + " " + r.spread_pct.str() + " " + (r.estimate ? r.estimate->str() : "null"));
    EXPECT_EQ(got, want) << "min_spread " << c.min_spread << ", " << c.symbols << " symbols";
  }
}
