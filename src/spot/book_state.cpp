#include "spot/book_state.hpp"

#include <vector>

#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/registry.hpp"

namespace qv::spot {

namespace {

std::string text_of(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<Decimal> member_decimal(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  return dec(*it);
}

struct Parsed {
  Decimal price;
  Decimal size;
};

// Step 7 of a message: validated before anything of the book changes.
std::vector<Parsed> parse_side(const Json* levels, const Decimal& multiplier) {
  if (!levels || !levels->is_array() || levels->size() > kMessageLevels) throw UserError("Некорректные уровни стакана.");
  std::vector<Parsed> out;
  out.reserve(levels->size());
  for (const Json& level : *levels) {
    if (!level.is_array() || level.size() < 2) throw UserError("Некорректный уровень.");
    Decimal price = dec(level[0]);
    Decimal size = dec(level[1]);
    if (multiplier != ONE) size = size * multiplier;
    if (!(price > ZERO) || size < ZERO) throw UserError("Некорректный уровень.");
    out.push_back({std::move(price), std::move(size)});
  }
  return out;
}

template <class Side>
void merge(Side& side, std::vector<Parsed>& levels) {
  for (Parsed& level : levels) {
    if (level.size.is_zero()) {
      side.erase(level.price);
    } else {
      side.insert_or_assign(std::move(level.price), std::move(level.size));
    }
  }
}

Json levels_json(const auto& begin, const auto& end) {
  Json out = Json::array();
  for (auto it = begin; it != end; ++it) out.push_back(Json::array({it->first.str(), it->second.str()}));
  return out;
}

}  // namespace

BookState::BookState(const Json& seed, Clock& clock) : seed_(seed), clock_(clock) {
  for (const char* dropped : {"asks", "bids", "received", "source_time", "latency_ms", "transport"}) seed_.erase(dropped);
  template_.exchange = seed_.at("exchange").get<std::string>();
  template_.symbol = seed_.at("symbol").get<std::string>();
  template_.base = seed_.at("base").get<std::string>();
  template_.qty_step = dec(seed_.at("qty_step"));
  template_.min_qty = dec(seed_.at("min_qty"));
  template_.min_notional = dec(seed_.value("min_notional", Json("0")));
  template_.max_qty = member_decimal(seed_, "max_qty");
  template_.max_notional = member_decimal(seed_, "max_notional");
  template_.latency_ms = 0;

  const std::string& leg = template_.exchange;
  dialect_ = venues::stream_dialect(venues::leg_venue(leg));
  if (!dialect_) throw UserError("Поток доступен для Bybit, Binance и OKX; остальные площадки остаются в REST-обзоре.");
  stream_leg_.symbol = template_.symbol;
  stream_leg_.native = text_of(seed_, "native");
  stream_leg_.spot = leg.ends_with(":spot");
  multiplier_ = ONE;
  if (!stream_leg_.spot && dialect_->perpetual_sizes_in_contracts) {
    if (auto value = member_decimal(seed_, "contract_value")) multiplier_ = *value;
  }
}

void BookState::invalidate() {
  valid_ = false;
  bids_.clear();
  asks_.clear();
  update_.reset();
}

bool BookState::apply(const Json& packet) {
  const std::int64_t now = clock_.wall_ms();
  const venues::StreamMessage m = dialect_->read(packet, stream_leg_);
  if (!m.book) return false;
  if (!m.full) {
    if (m.sequence == 1) {
      invalidate();
      throw UserError("Нужен новый снимок после перезапуска биржи.");
    }
    if (!valid_) throw UserError("Дельта получена до снимка.");
    if (update_ && m.sequence <= *update_) return false;
  } else if (m.ordered && update_ && m.sequence <= *update_) {
    return false;
  }
  if (m.time && (now - *m.time < -5'000 || now - *m.time > 10'000)) throw UserError("Время источника устарело.");

  std::vector<Parsed> bids = parse_side(m.bids, multiplier_);
  std::vector<Parsed> asks = parse_side(m.asks, multiplier_);
  if (m.full) {
    bids_.clear();
    asks_.clear();
  }
  merge(bids_, bids);
  merge(asks_, asks);
  if (bids_.empty() || asks_.empty() || bids_.rbegin()->first > asks_.begin()->first) {
    invalidate();
    throw UserError("Стакан пуст или перекрещен.");
  }
  while (bids_.size() > kLiveDepth) bids_.erase(bids_.begin());
  while (asks_.size() > kLiveDepth) asks_.erase(std::prev(asks_.end()));

  update_ = m.sequence;
  source_time_ = m.time;
  received_ = now;
  valid_ = true;
  return true;
}

void BookState::fresh_or_throw() const {
  if (!valid_ || clock_.wall_ms() - received_ > kLiveFreshMs) throw UserError("Нет свежего потокового стакана.");
}

Json BookState::snapshot() const {
  fresh_or_throw();
  Json out = seed_;
  out["bids"] = levels_json(bids_.rbegin(), bids_.rend());
  out["asks"] = levels_json(asks_.begin(), asks_.end());
  out["source_time"] = source_time_ ? Json(*source_time_) : Json(nullptr);
  out["received"] = received_;
  out["latency_ms"] = 0;
  out["transport"] = "websocket";
  return out;
}

Book BookState::book() const {
  fresh_or_throw();
  Book out = template_;
  out.bids.reserve(bids_.size());
  for (auto it = bids_.rbegin(); it != bids_.rend(); ++it) out.bids.push_back({it->first, it->second});
  out.asks.reserve(asks_.size());
  for (const auto& [price, size] : asks_) out.asks.push_back({price, size});
  out.received = received_;
  out.source_time = source_time_;
  return out;
}

}  // namespace qv::spot
