#include "spot/public_provider.hpp"

#include "venues/registry.hpp"

namespace qv::spot {

namespace {

std::optional<Decimal> optional_decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Decimal(*text);
}

std::vector<Level> levels(const std::vector<venues::Level>& source) {
  std::vector<Level> out;
  out.reserve(source.size());
  for (const auto& level : source) out.push_back({Decimal(level.price), Decimal(level.size)});
  return out;
}

}  // namespace

Quote from_quote(const venues::Quote& quote) {
  Quote q;
  q.exchange = quote.exchange;
  q.symbol = quote.symbol;
  q.base = quote.base;
  q.bid = quote.bid;
  q.ask = quote.ask;
  q.bid_qty = quote.bid_qty;
  q.ask_qty = quote.ask_qty;
  q.received = quote.received;
  q.source_time = quote.source_time;
  return q;
}

TickerBatch from_batch(const venues::TickerBatch& batch) {
  TickerBatch b;
  b.exchange = batch.exchange;
  b.quotes.reserve(batch.quotes.size());
  for (const venues::Quote& quote : batch.quotes) b.quotes.push_back(from_quote(quote));
  b.received = batch.received;
  b.latency_ms = batch.latency_ms;
  b.catalog_count = batch.catalog_count;
  b.rejected = batch.rejected;
  return b;
}

Book from_record(const venues::BookRecord& record) {
  Book b;
  b.exchange = record.exchange;
  b.symbol = record.symbol;
  b.base = record.base;
  b.asks = levels(record.asks);
  b.bids = levels(record.bids);
  b.qty_step = Decimal(record.qty_step);
  b.min_qty = Decimal(record.min_qty);
  b.min_notional = Decimal(record.min_notional);
  b.max_qty = optional_decimal(record.max_qty);
  b.max_notional = optional_decimal(record.max_notional);
  b.received = record.received;
  b.source_time = record.source_time;
  b.latency_ms = record.latency_ms;
  return b;
}

Providers public_providers(net::HttpGetter& http, Clock& clock) {
  Providers out;
  for (auto key : venues::EXCHANGES)
    out[std::string(key)] =
        std::make_shared<PublicSpotProvider>(std::make_shared<venues::PublicSpot>(std::string(key), http, clock));
  return out;
}

}  // namespace qv::spot
