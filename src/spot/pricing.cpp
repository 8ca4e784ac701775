#include "spot/pricing.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/errors.hpp"
#include "core/input.hpp"

namespace qv::spot {

namespace {

const Decimal& ten_thousand() {
  static const Decimal value(10000);
  return value;
}

const Decimal& hundred() {
  static const Decimal value(100);
  return value;
}

// Numeric minimum that keeps the first operand on a tie, as the walks expect.
const Decimal& smaller(const Decimal& a, const Decimal& b) { return b < a ? b : a; }

}  // namespace

Json decimal_json(const std::optional<Decimal>& value) {
  if (!value) return nullptr;
  return value->str();
}

PricingModel PricingModel::from_json(const Json& config) {
  PricingModel model;
  model.budget = dec(config.at("budget"));
  model.buffer_bps = dec(config.at("buffer_bps"));
  if (config.contains("min_spread_pct")) model.min_spread_pct = dec(config.at("min_spread_pct"));
  for (const auto& [key, value] : config.at("fees_bps").items()) model.fees_bps[key] = dec(value);
  return model;
}

Decimal PricingModel::fee_fraction(const std::string& exchange) const {
  const auto it = fees_bps.find(exchange);
  if (it == fees_bps.end()) throw UserError("Не задана комиссия для " + exchange + ".");
  return it->second / ten_thousand();
}

Json DepthResult::to_json() const {
  auto time = [](const std::optional<std::int64_t>& t) -> Json {
    if (!t) return nullptr;
    return *t;
  };
  return Json{{"qty", qty.str()},
              {"buy_vwap", buy_vwap.str()},
              {"sell_vwap", sell_vwap.str()},
              {"buy_cost", buy_cost.str()},
              {"sell_proceeds", sell_proceeds.str()},
              {"fees", fees.str()},
              {"reserve", reserve.str()},
              {"result", result.str()},
              {"checked_at", checked_at},
              {"buy_time", time(buy_time)},
              {"sell_time", time(sell_time)},
              {"spread_pct", spread_pct.str()}};
}

Json Candidate::to_json() const {
  return Json{{"id", id},
              {"symbol", symbol},
              {"base", base},
              {"buy", buy},
              {"sell", sell},
              {"ask", ask.str()},
              {"bid", bid.str()},
              {"spread_pct", spread_pct.str()},
              {"estimate", decimal_json(estimate)},
              {"top_capacity", decimal_json(top_capacity)},
              {"received", received},
              {"status", "preliminary"},
              {"depth", nullptr},
              {"anomaly", anomaly},
              {"identity_verified", false},
              {"transfer_verified", false}};
}

CandidateSet candidates(const std::vector<TickerBatch>& batches, const PricingModel& model, Clock& clock) {
  // Group fresh quotes by symbol, symbols in order of their first kept quote.
  std::vector<std::vector<const Quote*>> groups;
  std::unordered_map<std::string_view, std::size_t> index;
  std::int64_t offered = 0, stale = 0;
  for (const auto& batch : batches) {
    for (const auto& quote : batch.quotes) {
      ++offered;
      if (clock.wall_ms() - quote.received > 10'000) {
        ++stale;
        continue;
      }
      auto [it, fresh] = index.try_emplace(quote.symbol, groups.size());
      if (fresh) groups.emplace_back();
      groups[it->second].push_back(&quote);
    }
  }

  const Decimal budget = model.budget;
  const Decimal reserve = budget * model.buffer_bps / ten_thousand();
  const Decimal anomaly_above(20);
  const bool positive_threshold = model.min_spread_pct > ZERO;
  struct Fees {
    Decimal buy_factor;   // 1 + fb
    Decimal sell_factor;  // 1 - fs
  };
  std::unordered_map<std::string_view, Fees> fees;
  auto fees_of = [&](const std::string& exchange) -> const Fees& {
    auto it = fees.find(exchange);
    if (it == fees.end()) {
      const Decimal fraction = model.fee_fraction(exchange);
      it = fees.emplace(exchange, Fees{ONE + fraction, ONE - fraction}).first;
    }
    return it->second;
  };

  // Rows are ranked first and only the kept ones are spelled out.
  struct Pair {
    const Quote* buy;
    const Quote* sell;
    Decimal spread;
    Decimal score;
    bool anomaly;
    std::size_t order;
  };
  CandidateSet out;
  out.quotes = offered;
  out.stale = stale;
  std::vector<Pair> pairs;
  std::vector<std::optional<Decimal>> quantity;  // per buy quote of the symbol, computed once
  for (const auto& quotes : groups) {
    if (quotes.size() < 2) continue;
    ++out.shared;
    quantity.assign(quotes.size(), std::nullopt);
    for (std::size_t i = 0; i < quotes.size(); ++i) {
      const Quote& buy = *quotes[i];
      for (std::size_t j = 0; j < quotes.size(); ++j) {
        if (i == j) continue;
        const Quote& sell = *quotes[j];
        const std::int64_t gap = buy.received - sell.received;
        if (gap > 3'000 || gap < -3'000) continue;
        // A bid below the ask gives a spread of at most zero after rounding,
        // so a positive threshold refuses it without the division.
        if (positive_threshold && sell.bid < buy.ask) continue;
        Decimal spread = (sell.bid / buy.ask - ONE) * hundred();
        if (spread < model.min_spread_pct) continue;
        if (!quantity[i]) quantity[i] = budget / (buy.ask * fees_of(buy.exchange).buy_factor);
        Decimal score = *quantity[i] * sell.bid * fees_of(sell.exchange).sell_factor - budget - reserve;
        const bool anomaly = spread > anomaly_above;
        pairs.push_back(Pair{&buy, &sell, std::move(spread), std::move(score), anomaly, pairs.size()});
      }
    }
  }

  // Non-anomalous first, then by descending score, ties in emission order: a
  // total order, so a partial sort of the kept rows equals a stable full sort.
  const std::size_t keep = std::min(pairs.size(), kCandidateLimit);
  std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(keep), pairs.end(),
                    [](const Pair& a, const Pair& b) {
                      if (a.anomaly != b.anomaly) return !a.anomaly;
                      if (b.score < a.score) return true;
                      if (a.score < b.score) return false;
                      return a.order < b.order;
                    });
  out.total = static_cast<std::int64_t>(pairs.size());
  out.rows.reserve(keep);
  for (std::size_t k = 0; k < keep; ++k) {
    const Pair& p = pairs[k];
    Candidate row;
    row.id.reserve(p.buy->symbol.size() + p.buy->exchange.size() + p.sell->exchange.size() + 2);
    row.id.append(p.buy->symbol).append(":").append(p.buy->exchange).append(":").append(p.sell->exchange);
    row.symbol = p.buy->symbol;
    row.base = p.buy->base;
    row.buy = p.buy->exchange;
    row.sell = p.sell->exchange;
    row.ask = p.buy->ask;
    row.bid = p.sell->bid;
    row.spread_pct = p.spread;
    if (p.buy->ask_qty && p.sell->bid_qty) {
      row.top_capacity = smaller(*p.buy->ask_qty, *p.sell->bid_qty) * p.buy->ask * fees_of(p.buy->exchange).buy_factor;
      if (!(*row.top_capacity < budget)) row.estimate = p.score;
    }
    row.received = std::min(p.buy->received, p.sell->received);
    row.anomaly = p.anomaly;
    out.rows.push_back(std::move(row));
  }
  return out;
}

Decimal take_quantity(const std::vector<Level>& levels, const Decimal& qty) {
  Decimal remaining = qty;
  Decimal cost;
  for (const auto& level : levels) {
    const Decimal taken = smaller(remaining, level.size);
    cost = cost + taken * level.price;
    remaining = remaining - taken;
    if (!(remaining > ZERO)) return cost;
  }
  throw UserError("Недостаточно объёма в полученных 50 уровнях стакана.");
}

Decimal quantity_for_budget(const std::vector<Level>& levels, const Decimal& budget) {
  static const Decimal dust("1e-18");
  Decimal remaining = budget;
  Decimal qty;
  for (const auto& level : levels) {
    const Decimal taken = smaller(level.size, remaining / level.price);
    qty = qty + taken;
    remaining = remaining - taken * level.price;
    if (!(remaining > dust)) return qty;
  }
  throw UserError("Недостаточно объёма покупки на заданную сумму в 50 уровнях.");
}

namespace {

void check_fresh(const Book& book, std::int64_t now) {
  if (now - book.received > 5'000 || book.latency_ms > 3'000)
    throw UserError("Запрос стакана слишком медленный или данные устарели.");
  if (!book.source_time || now - *book.source_time < -5'000 || now - *book.source_time > 10'000)
    throw UserError("Нет свежего времени источника стакана.");
}

void check_limits(const Book& book, const Decimal& qty, const Decimal& value) {
  if (qty < book.min_qty || value < book.min_notional)
    throw UserError("Объём меньше минимального размера ордера одной из бирж.");
  if (book.max_qty && qty > *book.max_qty) throw UserError("Объём превышает лимит ордера инструмента.");
  if (book.max_notional && value > *book.max_notional)
    throw UserError("Стоимость превышает лимит рыночного ордера инструмента.");
}

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

DepthResult price_depth(const Book& buy, const Book& sell, const PricingModel& model, Clock& clock) {
  const std::int64_t now = clock.wall_ms();
  if (buy.symbol != sell.symbol || buy.base != sell.base || buy.exchange == sell.exchange)
    throw UserError("Стаканы относятся к разным активам или одной бирже.");
  check_fresh(buy, now);
  check_fresh(sell, now);
  if (distance(*buy.source_time, *sell.source_time) > 3'000 || distance(buy.received, sell.received) > 3'000)
    throw UserError("Стаканы получены с большим временным рассогласованием.");

  const Decimal fb = model.fee_fraction(buy.exchange);
  const Decimal fs = model.fee_fraction(sell.exchange);
  const Decimal bought = quantity_for_budget(buy.asks, model.budget / (ONE + fb));
  const Decimal qty = floor_step(bought, common_step(buy.qty_step, sell.qty_step));
  if (!(qty > ZERO)) throw UserError("Суммы недостаточно после округления количества.");

  DepthResult out;
  out.qty = qty;
  out.buy_cost = take_quantity(buy.asks, qty);
  out.sell_proceeds = take_quantity(sell.bids, qty);
  check_limits(buy, qty, out.buy_cost);
  check_limits(sell, qty, out.sell_proceeds);
  out.buy_vwap = out.buy_cost / qty;
  out.sell_vwap = out.sell_proceeds / qty;
  out.fees = out.buy_cost * fb + out.sell_proceeds * fs;
  out.reserve = model.budget * model.buffer_bps / ten_thousand();
  out.result = out.sell_proceeds - out.buy_cost - out.fees - out.reserve;
  out.checked_at = now;
  out.buy_time = buy.source_time;
  out.sell_time = sell.source_time;
  out.spread_pct = (out.sell_proceeds / out.buy_cost - ONE) * hundred();
  return out;
}

}  // namespace qv::spot
