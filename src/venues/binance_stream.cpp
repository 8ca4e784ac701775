// Binance's partial book streams `<symbol>@depth20@100ms`: every message is a
// full top-20 book; spot and USD-M futures differ in host and field names.
#include <algorithm>
#include <cctype>

#include "core/errors.hpp"
#include "venues/streams.hpp"

namespace qv::venues {

namespace {

std::string path(const StreamLeg& leg) {
  std::string name = leg.symbol;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "/ws/" + name + "@depth20@100ms";
}

std::optional<std::string> subscription(const StreamLeg&) { return std::nullopt; }  // named in the path

const Json* field(const Json& body, const char* first, const char* second) {
  if (auto it = body.find(first); it != body.end()) return &*it;
  if (auto it = body.find(second); it != body.end()) return &*it;
  return nullptr;
}

StreamMessage read(const Json& packet, const StreamLeg& leg) {
  StreamMessage m;
  if (!packet.is_object()) return m;
  const auto data = packet.find("data");
  const Json& body = data != packet.end() && data->is_object() ? *data : packet;
  if (body.contains("result")) return m;  // the answer to the keep-alive
  if (const auto s = body.find("s"); s != body.end() && !(s->is_string() && s->get_ref<const std::string&>() == leg.symbol)) {
    throw UserError("Получен другой контракт.");
  }
  m.book = true;
  m.full = true;
  m.ordered = true;
  if (const Json* seq = field(body, "u", "lastUpdateId")) m.sequence = detail::stream_integer(*seq);
  if (const Json* time = field(body, "T", "E")) m.time = detail::stream_integer(*time);
  m.bids = field(body, "b", "bids");
  m.asks = field(body, "a", "asks");
  if (!m.bids || !m.asks) throw UserError("Некорректные уровни стакана.");
  return m;
}

}  // namespace

const StreamDialect& binance_stream() {
  static const StreamDialect dialect{"binance", "binance-stream", "binance-futures-stream", path, subscription,
                                     R"({"method":"LIST_SUBSCRIPTIONS","id":1})", false, read};
  return dialect;
}

}  // namespace qv::venues
