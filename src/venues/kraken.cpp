// Kraken: the public REST API (/0/public). Its answers map pair keys to rows.
#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/module.hpp"

namespace qv::venues {

namespace {

// Reads Kraken's spot catalogue, tickers and order book, whose rows hang under pair keys instead
// of standing in lists. The tree readers copy that key into a field of the row, "native" for the
// catalogue and "symbol" for tickers, and the later steps find the instrument there. The token
// reader takes the same key directly from the text.
constexpr std::string_view kName = "kraken";

// An error member that is present but empty, such as [], still means success; a non-empty one, or
// a number or boolean, counts as an error.
bool api_error(const Json& body) {
  if (!body.is_object() || !body.contains("error")) return false;
  const Json& e = body.at("error");
  const bool empty = e.is_null() || (e.is_string() && e.get_ref<const std::string&>().empty()) ||
                     ((e.is_array() || e.is_object()) && e.empty());
  return !empty;
}

Json catalogs(const Get& get) { return keyed_rows(kName, get("/0/public/AssetPairs", {}), "native"); }

std::optional<InstrumentValues> instrument(const Json& row) {
  if (!is_text(row, "status", "online") || !text_or(row, "execution_venue", "international", "international"))
    return std::nullopt;
  // The quote and base come from the slashed name: "XBT/USDT" splits into XBT and USDT, and the
  // base then becomes BTC. The native key is kept untouched for requests.
  auto parts = split(text(row, "wsname"), '/');
  if (parts.size() != 2 || parts[1] != "USDT") return std::nullopt;
  std::string base = parts[0];
  if (base == "XBT") base = "BTC";
  if (base == "XDG") base = "DOGE";
  Decimal s = step(row.at("lot_decimals"));
  DecimalValues out{base, text(row, "native"), s, required(row, "ordermin"), or_zero(row, "costmin"), {}, {}, {}};
  if (auto it = row.find("altname"); it != row.end() && it->is_string()) out.alias = it->get<std::string>();
  return out.values();
}

TickerRows tickers(const Get& get) { return {keyed_rows(kName, get("/0/public/Ticker", {}), "symbol"), std::nullopt}; }

// Each side is a list with the price at index 0 and the size at index 2; a shorter list throws.
TickerValues ticker_values(const Json& row, std::optional<std::int64_t>) {
  const Json& b = row.at("b");
  const Json& a = row.at("a");
  return {b.at(0), a.at(0), b.at(2), a.at(2), std::nullopt};
}

// The same answer read without a tree (fast_tickers.hpp).
FastValues fast_values(const FastRow& row, std::optional<std::int64_t>) {
  const JsonToken& b = row.at(0);
  const JsonToken& a = row.at(1);
  return {element_at(b, 0), element_at(a, 0), element_at(b, 2), element_at(a, 2), std::nullopt};
}

// No error member, or an empty one.
bool fast_envelope(const JsonToken& error) {
  if (error.absent() || error.is_null()) return true;
  if (error.kind == JsonToken::Kind::String) return error.text.empty();
  if (error.kind != JsonToken::Kind::Array && error.kind != JsonToken::Kind::Object) return false;
  // The token text includes its brackets, so the loop skips the first and last character: "[ ]"
  // passes, "[0]" does not.
  for (std::size_t i = 1; i + 1 < error.text.size(); ++i)
    if (error.text[i] != ' ' && error.text[i] != '\t' && error.text[i] != '\n' && error.text[i] != '\r') return false;
  return true;
}

// The empty ticker key makes the walk take the rows as an object under "result", keyed by pair.
// Fields b and a become indices 0 and 1 in fast_values.
constexpr FastTickerReader kFastTickers{
    "/0/public/Ticker", {}, {}, {{}, {"b", "a"}, {"result"}, "error", fast_envelope, {}, 0, nullptr}, fast_values};

RawBook book(const Get& get, const std::string& native) {
  Json body = get("/0/public/Depth", {{"pair", native}, {"count", "50"}});
  const Json& result = body.at("result");
  if (!result.is_object() || result.empty()) bad_shape(kName, "result");
  // The book comes keyed by its pair: another key is another instrument's book.
  auto it = result.find(native);
  if (it == result.end()) throw UserError("Получен стакан другого инструмента.");
  return levels_of(kName, *it, std::nullopt);
}

}  // namespace

const VenueModule modules::kraken{
    "kraken",
    {"symbol", true, catalogs, instrument, tickers, ticker_values, book, &kFastTickers},
    api_error,
    std::chrono::milliseconds(60),
    nullptr,
    nullptr,
};

}  // namespace qv::venues
