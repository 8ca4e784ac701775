// Gate: the V4 public spot API. Gate answers without an envelope.
#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/coins.hpp"
#include "venues/module.hpp"

namespace qv::venues {

namespace {

// Reads Gate's spot catalogue, tickers, order book and coin networks, and gathers the readers in
// the module table at the end. Catalogue and ticker answers must be bare arrays, whose rows are
// then read one by one. Tickers have a tree reading and a token reading, which must give the same
// values, so a change to one belongs in the other.
constexpr std::string_view kName = "gate";

bool api_error(const Json&) { return false; }

Json catalogs(const Get& get) { return array_at(kName, get("/api/v4/spot/currency_pairs", {}), "body"); }

std::optional<InstrumentValues> instrument(const Json& row) {
  if (!is_text(row, "quote", "USDT") || !is_text(row, "trade_status", "tradable") ||
      !text_or(row, "type", "normal", "normal"))
    return std::nullopt;
  // The precision is a count of decimal places: 4 gives a quantity step of 0.0001.
  DecimalValues out{text(row, "base"), text(row, "id"), step(row.at("amount_precision")), ZERO, ZERO, {}, {}, {}};
  // The minimum starts at one step and is raised only by a larger min_base_amount: with step 0.01,
  // a stated 0.001 leaves 0.01 and a stated 0.5 gives 0.5.
  out.min_qty = out.qty_step;
  keep_larger(out.min_qty, or_zero(row, "min_base_amount"));
  out.min_notional = or_zero(row, "min_quote_amount");
  // The general and the market order limits are folded into one maximum, so an order within it
  // respects both.
  out.max_qty = smallest_positive(row, "max_base_amount", row, "market_order_max_stock");
  out.max_notional = smallest_positive(row, "max_quote_amount", row, "market_order_max_money");
  return out.values();
}

TickerRows tickers(const Get& get) { return {array_at(kName, get("/api/v4/spot/tickers", {}), "body"), std::nullopt}; }

TickerValues ticker_values(const Json& row, std::optional<std::int64_t>) {
  return {row.at("highest_bid"), row.at("lowest_ask"), given_or_null(row, "highest_size"),
          given_or_null(row, "lowest_size"), std::nullopt};
}

// The same answer read without a tree (fast_tickers.hpp).
FastValues fast_values(const FastRow& row, std::optional<std::int64_t>) {
  return {row.at(0), row.at(1), row.given_or_null(2), row.given_or_null(3), std::nullopt};
}

// The field order fixes the indices fast_values reads: 0 and 1 are the prices, 2 and 3 the sizes.
// The empty path makes the root itself the row list.
constexpr FastTickerReader kFastTickers{
    "/api/v4/spot/tickers", {}, {},
    {"currency_pair", {"highest_bid", "lowest_ask", "highest_size", "lowest_size"}, {}, {}, nullptr, {}, 0, nullptr},
    fast_values};

RawBook book(const Get& get, const std::string& native) {
  Json body = get("/api/v4/spot/order_book", {{"currency_pair", native}, {"limit", "50"}});
  return levels_of(kName, body, optional_source_millis(body, "current"));
}

// GET /api/v4/spot/currencies: [{currency, delisted, withdraw_disabled, deposit_disabled,
// chains: [{name, addr, withdraw_disabled, withdraw_delayed, deposit_disabled}]}]. The
// coin's own switches close every network of it.
bool row_flag(const Json& row, const char* key) { return row.contains(key) && coin_flag(row.at(key)); }

// A delisted coin yields no entry. The coin's switches may be missing, but the chain's are read
// with at, so a chain lacking one throws instead of passing as open.
std::optional<ChainEntry> coin_chain(const Json& row, const Json& chain) {
  if (row_flag(row, "delisted")) return std::nullopt;
  return ChainEntry{row.at("currency").get<std::string>(), chain.at("name").get<std::string>(),
                    text_or_empty(chain, "addr"),
                    !row_flag(row, "deposit_disabled") && !coin_flag(chain.at("deposit_disabled")),
                    !row_flag(row, "withdraw_disabled") && !coin_flag(chain.at("withdraw_disabled"))};
}

const CoinDialect kCoins{kName, "/api/v4/spot/currencies", nullptr, coin_chain};

}  // namespace

const VenueModule modules::gate{
    "gate",
    {"currency_pair", true, catalogs, instrument, tickers, ticker_values, book, &kFastTickers},
    api_error,
    std::chrono::milliseconds(60),
    nullptr,
    nullptr,
    &kCoins,
};

}  // namespace qv::venues
