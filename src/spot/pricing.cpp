#include "spot/pricing.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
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

namespace {

struct Fees {
  Decimal buy_factor;   // 1 + fb
  Decimal sell_factor;  // 1 - fs
  double buy_approx = 0;
  double sell_approx = 0;
};

// Fee factors by exchange, looked up when a pair first needs them (an unknown
// exchange fails with the model's own message).
class FeeTable {
 public:
  explicit FeeTable(const PricingModel& model) : model_(model) {}
  const Fees& of(const std::string& exchange) {
    // Quotes come grouped by venue, so the venue asked last is usually the one asked again.
    if (last_ != nullptr && exchange == last_->first) return last_->second;
    auto it = fees_.find(exchange);
    if (it == fees_.end()) {
      const Decimal fraction = model_.fee_fraction(exchange);
      Fees f{ONE + fraction, ONE - fraction};
      f.buy_approx = f.buy_factor.approx_double();
      f.sell_approx = f.sell_factor.approx_double();
      it = fees_.emplace(exchange, std::move(f)).first;
    }
    last_ = &*it;
    return it->second;
  }
  // The venue's fees, or null when the model has none for it.
  const Fees* known(const std::string& exchange) {
    if (last_ != nullptr && exchange == last_->first) return &last_->second;
    return model_.fees_bps.count(exchange) != 0 ? &of(exchange) : nullptr;
  }

 private:
  const PricingModel& model_;
  std::unordered_map<std::string_view, Fees> fees_;
  const std::pair<const std::string_view, Fees>* last_ = nullptr;  // nodes stay put as the map grows
};

using Groups = std::vector<std::vector<const Quote*>>;
// Beside each group, its quotes' fees (null where the model has none).
using GroupFees = std::vector<std::vector<const Fees*>>;

// One ranked pair: the exact spread and score where known.
struct Pair {
  const Quote* buy;
  const Quote* sell;
  std::optional<Decimal> spread;
  std::optional<Decimal> score;
  bool anomaly = false;
  std::size_t order = 0;
};

struct Ranking {
  const Decimal& budget;
  const Decimal& reserve;
  FeeTable& fees;

  Decimal spread(const Quote& buy, const Quote& sell) const { return (sell.bid / buy.ask - ONE) * hundred(); }
  Decimal score(const Quote& buy, const Quote& sell) const {
    const Decimal quantity = budget / (buy.ask * fees.of(buy.exchange).buy_factor);
    return quantity * sell.bid * fees.of(sell.exchange).sell_factor - budget - reserve;
  }
};

// Non-anomalous first, then by descending score, ties in emission order: a total order.
bool ranks_before(const Pair& a, const Pair& b) {
  if (a.anomaly != b.anomaly) return !a.anomaly;
  if (*b.score < *a.score) return true;
  if (*a.score < *b.score) return false;
  return a.order < b.order;
}

// Every pair in decimal arithmetic: the reference path for inputs the estimate
// below does not cover (prices that are not positive finite numbers, an exchange
// without a fee, coefficients beyond 128 bits).
std::vector<Pair> exact_pairs(const Groups& groups, const PricingModel& model, const Ranking& rank) {
  const Decimal anomaly_above(20);
  const bool positive_threshold = model.min_spread_pct > ZERO;
  std::vector<Pair> pairs;
  std::vector<std::optional<Decimal>> quantity;  // per buy quote of the symbol, computed once
  for (const auto& quotes : groups) {
    if (quotes.size() < 2) continue;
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
        if (!quantity[i]) quantity[i] = rank.budget / (buy.ask * rank.fees.of(buy.exchange).buy_factor);
        Decimal score = *quantity[i] * sell.bid * rank.fees.of(sell.exchange).sell_factor - rank.budget - rank.reserve;
        const bool anomaly = spread > anomaly_above;
        Pair p{&buy, &sell, std::move(spread), std::move(score)};
        p.anomaly = anomaly;
        p.order = pairs.size();
        pairs.push_back(std::move(p));
      }
    }
  }
  return pairs;
}

// Magnitudes far inside the double range, so no estimate overflows.
bool moderate(double x) { return std::isfinite(x) && std::fabs(x) < 1e100; }

// A pair's floating-point estimate: its exact score lies within [low, high].
struct Estimate {
  double low;
  double high;
  const Quote* buy;
  const Quote* sell;
  std::uint32_t order;
  std::int32_t spread;  // index of its exact spread when one was needed, else -1
  bool anomaly;
};

struct Estimates {
  std::vector<Estimate> pairs;
  std::vector<Decimal> spreads;
};

// The pairs with floating-point estimates, or nullopt when some input is not
// a moderate finite number (a price that is zero, negative or huge, a budget
// beyond the double range) or has no fee: exact_pairs then takes it all, so
// such inputs keep the reference's results and refusals. The exact spread is
// computed only where the estimate lies too near the threshold or the anomaly
// bound to decide, and no exact score at all: the ranking settles those it needs.
std::optional<Estimates> estimated_pairs(const Groups& groups, const GroupFees& group_fees, const PricingModel& model,
                                        const Ranking& rank) {
  // The estimates' errors are a few units of 2^-53 relative to the terms; the
  // margins below allow a thousand times more.
  constexpr double kSlack = 1e-12;
  const Decimal anomaly_above(20);
  const double budget = rank.budget.approx_double(), reserve = rank.reserve.approx_double();
  const double min_spread = model.min_spread_pct.approx_double();
  if (!moderate(budget) || !moderate(reserve) || !moderate(min_spread)) return std::nullopt;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].size() < 2) continue;
    for (const Fees* f : group_fees[g])
      if (f == nullptr) return std::nullopt;
  }
  Estimates out;
  // At most every ordered pair of a group: the list is not regrown and copied while it fills.
  std::size_t most = 0;
  for (const auto& quotes : groups) most += quotes.size() * (quotes.size() - (quotes.empty() ? 0 : 1));
  out.pairs.reserve(most);
  std::vector<double> asks, bids, quantity, sell_factor;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& quotes = groups[g];
    if (quotes.size() < 2) continue;
    asks.clear();
    bids.clear();
    quantity.clear();
    sell_factor.clear();
    for (std::size_t k = 0; k < quotes.size(); ++k) {
      const Quote* q = quotes[k];
      const double ask = q->ask.approx_double(), bid = q->bid.approx_double();
      if (!moderate(ask) || !moderate(bid) || !(ask > 1e-100)) return std::nullopt;
      const Fees& f = *group_fees[g][k];
      asks.push_back(ask);
      bids.push_back(bid);
      quantity.push_back(budget / (ask * f.buy_approx));
      sell_factor.push_back(f.sell_approx);
    }
    for (std::size_t i = 0; i < quotes.size(); ++i) {
      const Quote& buy = *quotes[i];
      for (std::size_t j = 0; j < quotes.size(); ++j) {
        if (i == j) continue;
        const Quote& sell = *quotes[j];
        const std::int64_t gap = buy.received - sell.received;
        if (gap > 3'000 || gap < -3'000) continue;
        const double ratio = bids[j] / asks[i];
        const double spread = (ratio - 1.0) * 100.0;
        const double margin = kSlack * (100.0 * std::fabs(ratio) + std::fabs(spread) + std::fabs(min_spread) + 20.0);
        std::int32_t exact = -1;
        auto exact_spread = [&]() -> const Decimal& {
          if (exact < 0) {
            exact = static_cast<std::int32_t>(out.spreads.size());
            out.spreads.push_back(rank.spread(buy, sell));
          }
          return out.spreads[static_cast<std::size_t>(exact)];
        };
        if (spread < min_spread + margin) {
          if (spread < min_spread - margin) continue;
          if (exact_spread() < model.min_spread_pct) {
            out.spreads.pop_back();
            continue;
          }
        }
        bool anomaly = spread > 20.0;
        if (std::fabs(spread - 20.0) <= margin) anomaly = exact_spread() > anomaly_above;
        const double proceeds = quantity[i] * bids[j] * sell_factor[j];
        const double score = proceeds - budget - reserve;
        const double score_margin = kSlack * (std::fabs(proceeds) + std::fabs(budget) + std::fabs(reserve));
        out.pairs.push_back(Estimate{score - score_margin, score + score_margin, &buy, &sell,
                                     static_cast<std::uint32_t>(out.pairs.size()), exact, anomaly});
      }
    }
  }
  return out;
}

// The first `limit` pairs in rank order, all of them exact.
std::vector<Pair> first_ranked(std::vector<Pair>& pairs, std::size_t limit) {
  const std::size_t keep = std::min(pairs.size(), limit);
  std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(keep), pairs.end(), ranks_before);
  pairs.resize(keep);
  return std::move(pairs);
}

// The same from estimates. Within each anomaly class only pairs whose score
// interval reaches the limit-th largest lower bound can rank among the first
// (at least that many exact scores lie at or above it), so only those get an
// exact score.
std::vector<Pair> first_ranked(Estimates& estimates, std::size_t limit, const Ranking& rank) {
  std::vector<Pair> kept;
  std::vector<const Estimate*> cls;
  std::vector<double> lows;
  for (const bool anomalous : {false, true}) {
    const std::size_t need = limit - std::min(limit, kept.size());
    if (need == 0) break;
    cls.clear();
    for (const Estimate& e : estimates.pairs)
      if (e.anomaly == anomalous) cls.push_back(&e);
    double bar = -std::numeric_limits<double>::infinity();
    if (cls.size() > need) {
      lows.clear();
      for (const Estimate* e : cls) lows.push_back(e->low);
      std::nth_element(lows.begin(), lows.begin() + static_cast<std::ptrdiff_t>(need - 1), lows.end(), std::greater<>());
      bar = lows[need - 1];
    }
    std::vector<Pair> chosen;
    for (const Estimate* e : cls) {
      if (e->high < bar) continue;
      Pair p{e->buy, e->sell, std::nullopt, std::nullopt};
      if (e->spread >= 0) p.spread = estimates.spreads[static_cast<std::size_t>(e->spread)];
      p.score = rank.score(*e->buy, *e->sell);
      p.anomaly = e->anomaly;
      p.order = e->order;
      chosen.push_back(std::move(p));
    }
    for (Pair& p : first_ranked(chosen, need)) kept.push_back(std::move(p));
  }
  return kept;
}

}  // namespace

CandidateSet candidates(const std::vector<TickerBatch>& batches, const PricingModel& model, Clock& clock) {
  const Decimal budget = model.budget;
  const Decimal reserve = budget * model.buffer_bps / ten_thousand();
  FeeTable fees(model);
  const Ranking rank{budget, reserve, fees};

  // Group fresh quotes by symbol, symbols in order of their first kept quote;
  // each quote's fees are looked up here, where a batch's quotes share a venue.
  Groups groups;
  GroupFees group_fees;
  std::unordered_map<std::string_view, std::size_t> index;
  std::size_t count = 0;
  for (const auto& batch : batches) count += batch.quotes.size();
  index.reserve(count);
  std::int64_t stale = 0;
  const std::int64_t now = clock.wall_ms();
  for (const auto& batch : batches) {
    for (const auto& quote : batch.quotes) {
      if (now - quote.received > 10'000) {
        ++stale;
        continue;
      }
      auto [it, fresh] = index.try_emplace(quote.symbol, groups.size());
      if (fresh) {  // one quote a venue at most
        groups.emplace_back().reserve(batches.size());
        group_fees.emplace_back().reserve(batches.size());
      }
      groups[it->second].push_back(&quote);
      group_fees[it->second].push_back(fees.known(quote.exchange));
    }
  }

  CandidateSet out;
  out.quotes = static_cast<std::int64_t>(count);
  out.stale = stale;
  for (const auto& quotes : groups)
    if (quotes.size() >= 2) ++out.shared;
  // Rows are ranked first and only the kept ones are spelled out.
  std::vector<Pair> kept;
  if (auto estimates = estimated_pairs(groups, group_fees, model, rank)) {
    out.total = static_cast<std::int64_t>(estimates->pairs.size());
    kept = first_ranked(*estimates, kCandidateLimit, rank);
  } else {
    std::vector<Pair> pairs = exact_pairs(groups, model, rank);
    out.total = static_cast<std::int64_t>(pairs.size());
    kept = first_ranked(pairs, kCandidateLimit);
  }
  out.rows.reserve(kept.size());
  for (Pair& p : kept) {
    Candidate row;
    row.id.reserve(p.buy->symbol.size() + p.buy->exchange.size() + p.sell->exchange.size() + 2);
    row.id.append(p.buy->symbol).append(":").append(p.buy->exchange).append(":").append(p.sell->exchange);
    row.symbol = p.buy->symbol;
    row.base = p.buy->base;
    row.buy = p.buy->exchange;
    row.sell = p.sell->exchange;
    row.ask = p.buy->ask;
    row.bid = p.sell->bid;
    row.spread_pct = p.spread ? std::move(*p.spread) : rank.spread(*p.buy, *p.sell);
    if (p.buy->ask_qty && p.sell->bid_qty) {
      row.top_capacity = smaller(*p.buy->ask_qty, *p.sell->bid_qty) * p.buy->ask * fees.of(p.buy->exchange).buy_factor;
      if (!(*row.top_capacity < budget)) row.estimate = *p.score;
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
