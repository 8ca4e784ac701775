#include "venues/dialect.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/input.hpp"
#include <string>

namespace qv::venues {

namespace {

constexpr std::int64_t kJitterMs = 2000;
constexpr std::int64_t kDayMs = 86'400'000;

bool digits(const std::string& s, std::size_t start) {
  return s.size() > start && s.size() - start <= 18 &&
         std::all_of(s.begin() + static_cast<std::ptrdiff_t>(start), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) return shortest_double(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  return value.dump();
}

std::string number_text(const Json& value) {
  if (!value.is_string() && !value.is_number()) throw std::invalid_argument("not a text or number");
  return text_form(value);
}

std::optional<std::int64_t> integer_time(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return std::nullopt;
  return whole_time(v);
}

std::int64_t whole_time(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) throw std::out_of_range("time out of range");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (!digits(s, !s.empty() && s[0] == '-' ? 1 : 0)) throw std::invalid_argument("time is not a whole number");
    return std::stoll(s);
  }
  throw std::invalid_argument("time is not a whole number");
}

std::string decimal_power_step(const Json& precision) { return step(precision).str(); }

Decimal step(const Json& precision) {
  const std::int64_t places = integer(precision, 0, 18, "Точность количества");
  return Decimal("1E-" + std::to_string(places));
}

std::string plain(const Json& value) { return dec(value).str(); }

std::int64_t source_millis(const Json& value) {
  static const Bound low(0), high("1000000000000000");  // made once: every ticker row is checked against them
  return integer(value, low, high, "Время источника");
}

std::optional<std::int64_t> optional_source_millis(const Json& row, const char* key) {
  if (!given(row, key)) return std::nullopt;
  return source_millis(row.at(key));
}

bool given(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return false;
  return !(it->is_string() && it->get_ref<const std::string&>().empty());
}

Json given_or_null(const Json& row, const char* key) { return given(row, key) ? row.at(key) : Json(); }

const Json* field(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool empty_value(const Json* value) {
  return value == nullptr || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty());
}

std::optional<std::int64_t> optional_whole_time(const Json& object, const char* key) {
  const Json* v = field(object, key);
  if (empty_value(v)) return std::nullopt;
  return whole_time(*v);
}

InstrumentValues DecimalValues::values() const {
  auto as_json = [](const std::optional<Decimal>& d) { return d ? Json(d->str()) : Json(); };
  return InstrumentValues{base, native, qty_step.str(), min_qty.str(), min_notional.str(), as_json(max_qty),
                          as_json(max_notional), alias};
}

void bad_shape(std::string_view exchange, std::string_view what) {
  throw std::runtime_error(std::string(exchange) + ": unexpected response shape (" + std::string(what) + ")");
}

const Json& array_at(std::string_view exchange, const Json& value, std::string_view what) {
  if (!value.is_array()) bad_shape(exchange, what);
  return value;
}

bool is_text(const Json& row, const char* key, std::string_view expected) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool text_or(const Json& row, const char* key, std::string_view fallback, std::string_view expected) {
  if (row.find(key) == row.end()) return fallback == expected;
  return is_text(row, key, expected);
}

bool is_true(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

const std::string& text(const Json& row, const char* key) { return row.at(key).get_ref<const std::string&>(); }

Decimal required(const Json& row, const char* key) { return dec(row.at(key)); }

Decimal or_zero(const Json& row, const char* key) { return given(row, key) ? dec(row.at(key)) : ZERO; }

std::optional<Decimal> optional_value(const Json& row, const char* key) {
  if (!given(row, key)) return std::nullopt;
  return dec(row.at(key));
}

std::optional<Decimal> smallest_positive(const Json& a, const char* ka, const Json& b, const char* kb) {
  std::optional<Decimal> best;
  for (auto [row, key] : {std::pair{&a, ka}, std::pair{&b, kb}}) {
    auto v = optional_value(*row, key);
    if (v && *v > ZERO && (!best || *v < *best)) best = v;
  }
  return best;
}

void keep_larger(Decimal& current, const Decimal& other) {
  if (other > current) current = other;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

Json keyed_rows(std::string_view exchange, const Json& body, const char* field) {
  const Json& result = body.at("result");
  if (!result.is_object()) bad_shape(exchange, "result");
  Json rows = Json::array();
  for (auto it = result.begin(); it != result.end(); ++it) {
    Json row = it.value();
    if (row.is_object()) row[field] = it.key();
    rows.push_back(std::move(row));
  }
  return rows;
}

RawBook levels_of(std::string_view exchange, const Json& data, std::optional<std::int64_t> time) {
  return RawBook{array_at(exchange, data.at("asks"), "asks"), array_at(exchange, data.at("bids"), "bids"), time};
}

Json PerpetualSpec::to_json() const {
  Json out{{"symbol", symbol}, {"base", base}, {"quote", quote}, {"settle", settle}, {"native", native}};
  out["qty_step"] = qty_step;
  out["min_qty"] = min_qty;
  out["min_notional"] = min_notional;
  out["max_qty"] = max_qty ? Json(*max_qty) : Json(nullptr);
  if (has_max_notional) out["max_notional"] = max_notional ? Json(*max_notional) : Json(nullptr);
  out["contract_value"] = contract_value;
  return out;
}

std::optional<Decimal> funding_interval(const std::vector<FundingEvent>& history) {
  std::set<std::int64_t> distinct;
  for (const FundingEvent& entry : history) distinct.insert(entry.time);
  if (distinct.size() < 3) return std::nullopt;
  const std::vector<std::int64_t> times(distinct.begin(), distinct.end());
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  const auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
  if (*high - *low > kJitterMs || *low <= 0 || *low > kDayMs) return std::nullopt;
  const Decimal mean = Decimal(times.back() - times.front()) / Decimal(static_cast<std::int64_t>(gaps.size()));
  const std::int64_t minutes = (mean / Decimal(60'000)).to_integral(Rounding::HalfEven).to_int64();
  if (minutes <= 0) return std::nullopt;
  for (std::int64_t gap : gaps) {
    const std::int64_t off = gap - minutes * 60'000;
    if (off > kJitterMs || off < -kJitterMs) return std::nullopt;
  }
  return Decimal(minutes) / Decimal(60);
}

}  // namespace qv::venues
