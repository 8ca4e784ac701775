#include "venues/public_spot.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <stdexcept>

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "net/https_client.hpp"
#include "venues/module.hpp"
#include "venues/registry.hpp"

namespace qv::venues {

namespace {

bool no_value(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
         ((v.is_array() || v.is_object()) && v.empty());
}

// How long a 418 or 429 blocks the adapter: the venue's Retry-After when it
// asks for longer than a minute (at most an hour), else a minute. Only the
// delta-seconds form is read; a date keeps the minute.
std::int64_t block_seconds(const std::map<std::string, std::string>& headers) {
  constexpr std::int64_t kLeast = 60, kMost = 3600;
  auto it = headers.find("retry-after");
  if (it == headers.end()) return kLeast;
  std::string_view v = it->second;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kLeast;
  return std::clamp<std::int64_t>(std::stoll(std::string(v)), kLeast, kMost);
}

std::string seconds_word(std::int64_t n) {
  if (n % 10 == 1 && n % 100 != 11) return "секунда";
  if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return "секунды";
  return "секунд";
}

std::string form_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void put_instrument(Json& out, const Instrument& r) {
  out["symbol"] = r.symbol;
  out["base"] = r.base;
  out["quote"] = r.quote;
  out["native"] = r.native;
  out["qty_step"] = r.qty_step;
  out["min_qty"] = r.min_qty;
  out["min_notional"] = r.min_notional;
  out["max_qty"] = r.max_qty ? Json(*r.max_qty) : Json(nullptr);
  if (r.has_max_notional) out["max_notional"] = r.max_notional ? Json(*r.max_notional) : Json(nullptr);
  if (r.alias) out["alias"] = *r.alias;
}

Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<Decimal>& v) { return v ? Json(v->str()) : Json(nullptr); }

bool leveraged_token(const std::string& base) {
  if (base.size() < 2) return false;
  const char last = base.back();
  const char digit = base[base.size() - 2];
  return (last == 'L' || last == 'S') && (digit == '2' || digit == '3' || digit == '5');
}

struct ParsedLevel {
  Decimal price;
  Level level;
};

std::vector<Level> book_side(const Json& side, bool ascending) {
  if (!side.is_array()) throw std::runtime_error("book side is not a list");
  std::vector<ParsedLevel> levels;
  levels.reserve(side.size());
  for (const Json& item : side) {
    std::optional<Decimal> price, size;
    try {
      if (item.is_array() && item.size() >= 2) {
        price = dec(item[0]);
        size = dec(item[1]);
      }
    } catch (const UserError&) {
    }
    if (!price || !size || *price <= ZERO || *size < ZERO) {
      throw UserError("Некорректный уровень стакана.");
    }
    if (size->is_zero()) continue;
    levels.push_back({*price, {price->str(), size->str()}});
  }
  std::stable_sort(levels.begin(), levels.end(), [ascending](const ParsedLevel& a, const ParsedLevel& b) {
    return ascending ? a.price < b.price : b.price < a.price;
  });
  std::vector<Level> out;
  out.reserve(levels.size());
  for (auto& l : levels) out.push_back(std::move(l.level));
  return out;
}

}  // namespace

bool valid_symbol(std::string_view value) {
  if (value.empty() || value.size() > 30) return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool valid_symbol(const Json& value) { return value.is_string() && valid_symbol(value.get_ref<const std::string&>()); }

Json Instrument::to_json() const {
  Json out = Json::object();
  put_instrument(out, *this);
  return out;
}

Json Quote::to_json() const {
  Json out = Json::object();
  out["exchange"] = exchange;
  put_instrument(out, *this);
  out["bid"] = bid.str();
  out["ask"] = ask.str();
  out["bid_qty"] = optional_json(bid_qty);
  out["ask_qty"] = optional_json(ask_qty);
  out["received"] = received;
  out["source_time"] = optional_json(source_time);
  return out;
}

const Quote* QuoteList::find(std::string_view symbol) const {
  auto it = index_.find(symbol);
  return it == index_.end() ? nullptr : &quotes_[it->second];
}

const Quote& QuoteList::at(std::string_view symbol) const {
  const Quote* q = find(symbol);
  if (q == nullptr) throw std::out_of_range("no quote of this symbol");
  return *q;
}

void QuoteList::reserve(std::size_t quotes) {
  quotes_.reserve(quotes);
  index_.reserve(quotes);
}

void QuoteList::insert_or_assign(Quote quote) {
  auto [it, fresh] = index_.try_emplace(quote.symbol, quotes_.size());
  if (fresh) {
    quotes_.push_back(std::move(quote));
  } else {
    quotes_[it->second] = std::move(quote);
  }
}

Json TickerBatch::to_json() const {
  Json q = Json::object();
  for (const Quote& quote : quotes) q[quote.symbol] = quote.to_json();
  return Json{{"exchange", exchange}, {"quotes", std::move(q)},           {"received", received},
              {"latency_ms", latency_ms}, {"catalog_count", catalog_count}, {"rejected", rejected}};
}

Json BookRecord::to_json() const {
  auto side = [](const std::vector<Level>& levels) {
    Json out = Json::array();
    for (const Level& l : levels) out.push_back(Json::array({l.price, l.size}));
    return out;
  };
  Json out = Json::object();
  out["asks"] = side(asks);
  out["bids"] = side(bids);
  put_instrument(out, *this);
  out["exchange"] = exchange;
  out["received"] = received;
  out["source_time"] = optional_json(source_time);
  out["latency_ms"] = latency_ms;
  return out;
}

PublicSpot::PublicSpot(std::string exchange, net::HttpGetter& http, Clock& clock)
    : exchange_(std::move(exchange)), module_(venue_module(exchange_)), http_(http), clock_(clock) {
  host = venues::host(exchange_);
  interval_ = module_.pacing;
}

Get PublicSpot::getter() {
  return [this](const std::string& path, const Params& params) { return _get(path, params); };
}

namespace {
// When this thread's last request left its pacing slot (wall milliseconds).
thread_local std::int64_t t_request_sent = 0;
}  // namespace

SlotTimer::SlotTimer(Clock& clock) : asked_(clock.wall_ms()) { t_request_sent = 0; }

std::int64_t SlotTimer::start() const { return t_request_sent >= asked_ ? t_request_sent : asked_; }

Json PublicSpot::_get(std::string_view path, const Params& params) { return read_answer(module_, exchange_, fetch(path, params)); }

std::string PublicSpot::fetch(std::string_view path, const Params& params) {
  {
    // Held across the wait so that requests of one adapter queue behind each other.
    std::lock_guard lock(rate_lock_);
    auto now = clock_.monotonic();
    if (now < blocked_until_) throw UserError("Лимит API: повторите позже.");
    if (next_request_ > now) {
      clock_.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(next_request_ - now));
      now = clock_.monotonic();
    }
    next_request_ = now + interval_;
  }
  t_request_sent = clock_.wall_ms();  // a book's latency counts from here, not from before the pacing wait

  net::GetRequest request;
  request.url = host + std::string(path) + "?";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) request.url += '&';
    request.url += form_encode(params[i].first) + "=" + form_encode(params[i].second);
  }
  request.headers = {{"User-Agent", "Halvory-Spot/0.1"}, {"Accept", "application/json"}};
  request.max_body = MAX_BODY;
  request.group = exchange_;  // one kept-alive connection per venue, even where venues share a host
  request.timeout = std::chrono::seconds(10);

  net::GetResponse response;
  try {
    response = http_.get(request);
  } catch (const net::BodyTooLarge&) {
    throw UserError("Слишком большой ответ публичного API.");
  }
  const int status = response.status;
  if (status < 200 || status > 299) {
    if (status == 418 || status == 429) {
      const std::int64_t pause = block_seconds(response.headers);
      std::lock_guard lock(rate_lock_);
      blocked_until_ = clock_.monotonic() + std::chrono::seconds(pause);
      throw UserError("Лимит API: пауза " + std::to_string(pause) + " " + seconds_word(pause) + ".");
    }
    if (status == 403 || status == 451) {
      throw UserError("API недоступен из этой сети (HTTP " + std::to_string(status) + ").");
    }
    throw UserError("Публичный API вернул HTTP " + std::to_string(status) + ".");
  }
  if (response.body.size() > MAX_BODY) throw UserError("Слишком большой ответ публичного API.");
  return std::move(response.body);
}


std::optional<Instrument> PublicSpot::instrument(const Json& row) const {
  const SpotDialect& f = module_.spot;
  std::optional<InstrumentValues> v = f.instrument(row);
  if (!v) return std::nullopt;
  if (!valid_symbol(v->base) || !valid_symbol(v->base + "USDT")) return std::nullopt;
  if (leveraged_token(v->base)) return std::nullopt;
  const Decimal step = bounded(v->step, "0.000000000000000001", "1e15", "Размер инструмента");
  const Decimal min_qty = bounded(v->min_qty, "0.000000000000000001", "1e15", "Размер инструмента");
  Instrument r;
  r.symbol = v->base + "USDT";
  r.base = v->base;
  r.native = v->native;
  r.qty_step = step.str();
  r.min_qty = min_qty.str();
  r.min_notional = no_value(v->min_notional) ? "0" : dec(v->min_notional).str();
  if (!no_value(v->max_qty)) r.max_qty = dec(v->max_qty).str();
  r.has_max_notional = f.has_max_notional;
  if (f.has_max_notional && !no_value(v->max_notional)) {
    const Decimal max_notional = dec(v->max_notional);
    if (max_notional > ZERO) r.max_notional = max_notional.str();
  }
  r.alias = v->alias;
  return r;
}

std::shared_ptr<const Catalog> PublicSpot::instruments() { return stored_catalog().catalog; }

PublicSpot::StoredCatalog PublicSpot::stored_catalog() {
  auto current = [this](const StoredCatalog& c) {
    return c.catalog && !c.catalog->empty() && clock_.wall_ms() - c.time < CATALOG_TTL_MS;
  };
  // Read with no lock held: callers that find the catalogue stale meanwhile share this read.
  return catalog_.get(current, [this] {
    const Json rows = module_.spot.catalogs(getter());
    if (!rows.is_array()) throw std::runtime_error("catalogue rows are not a list");
    auto fresh = std::make_shared<Catalog>();
    std::set<std::string> ambiguous;
    for (const Json& row : rows) {
      std::optional<Instrument> record;
      try {
        record = instrument(row);
      } catch (const std::exception&) {
        continue;  // a malformed row only shrinks the catalogue
      }
      if (!record) continue;
      if (ambiguous.count(record->symbol) != 0) continue;
      if (fresh->count(record->symbol) != 0) {
        fresh->erase(record->symbol);
        ambiguous.insert(record->symbol);
        continue;
      }
      const std::string symbol = record->symbol;
      fresh->emplace(symbol, std::move(*record));
    }
    if (fresh->empty()) throw UserError("Нет поддерживаемых активных спотовых инструментов USDT.");
    auto lookup = std::make_shared<const CatalogLookup>(lookup_of(*fresh));
    return StoredCatalog{std::move(fresh), std::move(lookup), clock_.wall_ms()};
  });
}

std::shared_ptr<const CoinNetworks> PublicSpot::coins() {
  if (module_.coins == nullptr) return nullptr;
  auto current = [this](const StoredCoins& c) {
    const std::int64_t now = clock_.wall_ms();
    if (c.coins && now - c.time < CATALOG_TTL_MS) return true;
    return c.failed != 0 && now - c.failed < 60'000;  // a failed read is not repeated for a minute
  };
  // Read with no lock held; callers arriving meanwhile take what this read leaves.
  return coins_.get(current, [this](const std::optional<StoredCoins>& previous) {
    const std::int64_t now = clock_.wall_ms();
    try {
      return StoredCoins{std::make_shared<const CoinNetworks>(module_.coins->read(getter())), now, 0};
    } catch (...) {
      // hints stay unknown; the scan goes on
      return previous ? StoredCoins{previous->coins, previous->time, now} : StoredCoins{nullptr, 0, now};
    }
  }).coins;
}

Json read_answer(const VenueModule& module, std::string_view exchange, const std::string& text) {
  Json body;
  try {
    body = parse_json(text);
  } catch (const JsonError& e) {
    throw UserError(e.what());
  }
  if (module.api_error(body)) throw UserError(std::string(NAMES.at(exchange)) + " вернул ошибку API.");
  return body;
}

TickerBatch PublicSpot::tickers() {
  const StoredCatalog stored = stored_catalog();
  const Catalog& catalog = *stored.catalog;
  const SpotDialect& f = module_.spot;
  const std::int64_t start = clock_.wall_ms();
  if (f.fast_tickers == nullptr) throw std::logic_error("venue module without a ticker reader");
  const FastTickerReader& r = *f.fast_tickers;
  Params params;
  if (!r.param_key.empty()) params.emplace_back(r.param_key, r.param_value);
  const std::string text = fetch(r.path, params);
  // Stamped once the answer is in, before it is read.
  TickerBatch batch = read_tickers(module_, exchange_, catalog, *stored.lookup, text, clock_.wall_ms(), true, getter());
  batch.latency_ms = batch.received - start;
  return batch;
}

CatalogLookup lookup_of(const Catalog& catalog) {
  CatalogLookup lookup;
  lookup.reserve(catalog.size() * 2);
  for (const auto& [symbol, record] : catalog) lookup[record.native] = &record;
  for (const auto& [symbol, record] : catalog) {
    if (record.alias) lookup[*record.alias] = &record;
  }
  return lookup;
}

TickerBatch read_tickers(const VenueModule& module, std::string_view exchange, const Catalog& catalog,
                         const std::string& text, std::int64_t received, bool fast_allowed, const Get& get) {
  return read_tickers(module, exchange, catalog, lookup_of(catalog), text, received, fast_allowed, get);
}

TickerBatch read_tickers(const VenueModule& module, std::string_view exchange, const Catalog& catalog,
                         const CatalogLookup& lookup, const std::string& text, std::int64_t received,
                         bool fast_allowed, const Get& get) {
  const SpotDialect& f = module.spot;
  // The answer is read without a tree where the venue's fast reader decides
  // it; otherwise its text goes through the strict reader and `tickers`.
  if (f.fast_tickers == nullptr) throw std::logic_error("venue module without a ticker reader");
  const FastTickerReader& r = *f.fast_tickers;
  FastTickers fast;
  // Rows of about the catalogue's count: the list is not regrown and copied as it fills.
  fast.rows.reserve(catalog.size() + catalog.size() / 4 + 16);
  std::optional<TickerRows> fetched;
  if (!fast_allowed || !read_fast_tickers(text, r.shape, fast)) {
    std::optional<Json> body(read_answer(module, exchange, text));
    fetched = f.tickers([&](const std::string& path, const Params& p) {
      if (body && path == r.path) {  // the answer already in hand
        Json once = std::move(*body);
        body.reset();
        return once;
      }
      return get(path, p);
    });
  }
  if (fetched && !fetched->rows.is_array()) throw std::runtime_error("ticker rows are not a list");

  TickerBatch batch;
  batch.exchange = std::string(exchange);
  batch.received = received;
  batch.catalog_count = static_cast<std::int64_t>(catalog.size());
  // One row's values through the common rules; a value that fails them rejects the row.
  const auto take = [&](const Instrument& record, const Decimal& bid, const Decimal& ask,
                        const std::optional<Decimal>& bid_qty, const std::optional<Decimal>& ask_qty,
                        std::optional<std::int64_t> source_time) {
    bool ok = bid > ZERO && ask > ZERO && !(bid > ask);
    if (bid_qty && !(*bid_qty > ZERO)) ok = false;
    if (ask_qty && !(*ask_qty > ZERO)) ok = false;
    if (source_time) {
      const std::int64_t age = received - *source_time;
      if (age < -5000 || age > 60000) ok = false;
    }
    if (!ok) {
      ++batch.rejected;
      return;
    }
    // The record copied in place, not over a default one.
    batch.quotes.insert_or_assign(Quote{record, batch.exchange, bid, ask, bid_qty, ask_qty, received, source_time});
  };
  // At most one quote a row: no reallocation moves the quotes made so far.
  batch.quotes.reserve(fetched ? fetched->rows.size() : fast.rows.size());
  if (fetched) {
    for (const Json& row : fetched->rows) {
      if (!row.is_object()) continue;
      auto key = row.find(f.ticker_key);
      if (key == row.end() || !key->is_string()) continue;
      auto found = lookup.find(std::string_view(key->get_ref<const std::string&>()));
      if (found == lookup.end()) continue;
      try {
        const TickerValues v = f.ticker_values(row, fetched->response_time);
        const Decimal bid = dec(v.bid);
        const Decimal ask = dec(v.ask);
        std::optional<Decimal> bid_qty, ask_qty;
        if (!v.bid_qty.is_null()) bid_qty = dec(v.bid_qty);
        if (!v.ask_qty.is_null()) ask_qty = dec(v.ask_qty);
        take(*found->second, bid, ask, bid_qty, ask_qty, v.source_time);
      } catch (const std::exception&) {
        ++batch.rejected;
      }
    }
  } else {
    for (const FastRow& row : fast.rows) {
      if (row.key.kind != JsonToken::Kind::String) continue;
      const std::string decoded = row.key.plain ? std::string() : row.key.json().get<std::string>();
      auto found = lookup.find(row.key.plain ? row.key.text : std::string_view(decoded));
      if (found == lookup.end()) continue;
      try {
        const FastValues v = f.fast_tickers->values(row, fast.response_time);
        const Decimal bid = dec_token(v.bid);
        const Decimal ask = dec_token(v.ask);
        std::optional<Decimal> bid_qty, ask_qty;
        if (!v.bid_qty.absent() && !v.bid_qty.is_null()) bid_qty = dec_token(v.bid_qty);
        if (!v.ask_qty.absent() && !v.ask_qty.is_null()) ask_qty = dec_token(v.ask_qty);
        take(*found->second, bid, ask, bid_qty, ask_qty, v.source_time);
      } catch (const std::exception&) {
        ++batch.rejected;
      }
    }
  }
  if (batch.quotes.empty()) throw UserError("Публичный API не вернул пригодных Bid/Ask.");
  return batch;
}

BookRecord PublicSpot::book(const std::string& symbol) {
  const std::shared_ptr<const Catalog> catalog = instruments();
  auto found = catalog->find(symbol);
  if (found == catalog->end()) throw UserError("Инструмент отсутствует в активном спотовом каталоге.");
  const SlotTimer timer(clock_);
  const RawBook raw = module_.spot.book(getter(), found->second.native);
  const std::int64_t received = clock_.wall_ms();

  BookRecord out;
  static_cast<Instrument&>(out) = found->second;
  out.asks = book_side(raw.asks, true);
  out.bids = book_side(raw.bids, false);
  if (out.asks.empty() || out.bids.empty() || Decimal(out.bids.front().price) > Decimal(out.asks.front().price)) {
    throw UserError("Пустой или перекрещенный стакан.");
  }
  out.exchange = exchange_;
  out.received = received;
  out.source_time = raw.time;
  out.latency_ms = received - timer.start();
  return out;
}

}  // namespace qv::venues
