#pragma once
// The market records pricing and the scanner work on: one venue's best prices
// (quote), a bulk ticker batch, and an order book. Adapters translate their own
// records into these, so pricing never depends on how a venue was read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/json.hpp"

namespace qv::spot {

struct Level {
  Decimal price;
  Decimal size;
};

struct Quote {
  std::string exchange;
  std::string symbol;
  std::string base;
  Decimal bid;
  Decimal ask;
  std::optional<Decimal> bid_qty;
  std::optional<Decimal> ask_qty;
  std::int64_t received = 0;
  std::optional<std::int64_t> source_time;
};

struct TickerBatch {
  std::string exchange;
  std::vector<Quote> quotes;  // one per symbol, in the venue's order
  std::int64_t received = 0;
  std::int64_t latency_ms = 0;
  std::int64_t catalog_count = 0;
  std::int64_t rejected = 0;
};

struct Book {
  std::string exchange;  // venue key, or a leg label for the live books
  std::string symbol;
  std::string base;
  std::vector<Level> asks;  // ascending by price
  std::vector<Level> bids;  // descending by price
  Decimal qty_step;
  Decimal min_qty;
  Decimal min_notional;
  std::optional<Decimal> max_qty;
  std::optional<Decimal> max_notional;
  std::int64_t received = 0;
  std::optional<std::int64_t> source_time;
  std::int64_t latency_ms = 0;
};

// Decimal as its plain text form, or null.
Json decimal_json(const std::optional<Decimal>& value);

}  // namespace qv::spot
