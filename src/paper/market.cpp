#include "paper/market.hpp"

#include <cmath>
#include <stdexcept>

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"

namespace qv::paper {

namespace {

constexpr std::int64_t kFundingPeriodMs = 28'800'000;

}  // namespace

DemoMarket::DemoMarket(Clock& clock)
    : clock_(clock), start_(static_cast<double>(clock.wall_ms()) / 1000.0) {}

Json DemoMarket::fetch(const std::string& symbol) {
  struct Row {
    const char* symbol;
    double base;
    const char* qty_step;
    const char* tick;
  };
  static const Row kTable[] = {
      {"BTCUSDT", 60000, "0.001", "0.1"}, {"ETHUSDT", 2500, "0.01", "0.01"}, {"SOLUSDT", 150, "0.1", "0.001"}};
  const Row* row = nullptr;
  for (const Row& r : kTable)
    if (symbol == r.symbol) row = &r;
  if (row == nullptr) throw UserError("Неподдерживаемая пара.");

  std::int64_t time = clock_.wall_ms();
  double t = static_cast<double>(time) / 1000.0 - start_;
  double raw = row->base * (1 + 0.018 * std::sin(t / 18));
  Decimal tick(row->tick);
  Decimal price = Decimal(shortest_double(raw)).quantize(tick, Rounding::HalfEven);

  // The demonstration market settles funding every 8 hours at a fixed rate and
  // publishes its latest settlements, so bots pass settlement times as on a venue.
  std::int64_t boundary = time / kFundingPeriodMs * kFundingPeriodMs;
  Json events = Json::array();
  for (int i = 0; i < 3 && boundary - i * kFundingPeriodMs > 0; ++i)
    events.push_back(Json{{"time", boundary - i * kFundingPeriodMs}, {"rate", "0.0001"}});

  return Json{{"symbol", symbol},
              {"source", source_},
              {"time", time},
              {"last", price.str()},
              {"mark", price.str()},
              {"bid", (price - tick).str()},
              {"ask", (price + tick).str()},
              {"change_pct", "0"},
              {"funding_rate", "0.0001"},
              {"next_funding", (time / kFundingPeriodMs + 1) * kFundingPeriodMs},
              {"instrument", Json{{"tick_size", row->tick},
                                  {"qty_step", row->qty_step},
                                  {"min_qty", row->qty_step},
                                  {"min_notional", "5"},
                                  {"max_market_qty", "1000"},
                                  {"max_leverage", "10"},
                                  {"funding_interval_min", 480}}},
              {"funding_events", std::move(events)}};
}

}  // namespace qv::paper
