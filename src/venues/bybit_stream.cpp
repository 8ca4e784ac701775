// Bybit's public `orderbook.50` stream: one snapshot, then deltas numbered by `u`.
#include "core/errors.hpp"
#include "venues/streams.hpp"

namespace qv::venues {

namespace {

std::string path(const StreamLeg& leg) { return std::string("/v5/public/") + (leg.spot ? "spot" : "linear"); }

std::optional<std::string> subscription(const StreamLeg& leg) {
  return write_packed(Json{{"op", "subscribe"}, {"args", Json::array({"orderbook.50." + leg.symbol})}});
}

StreamMessage read(const Json& packet, const StreamLeg& leg) {
  StreamMessage m;
  if (!packet.is_object()) return m;
  const auto topic = packet.find("topic");
  if (topic == packet.end() || !topic->is_string() || !topic->get_ref<const std::string&>().starts_with("orderbook.")) {
    return m;
  }
  const Json& data = packet.at("data");
  const auto s = data.find("s");
  if (s == data.end() || !s->is_string() || s->get_ref<const std::string&>() != leg.symbol) {
    throw UserError("Получен другой контракт.");
  }
  m.book = true;
  const auto type = packet.find("type");
  m.full = type != packet.end() && type->is_string() && type->get_ref<const std::string&>() == "snapshot";
  m.ordered = false;
  m.sequence = detail::stream_integer(data.at("u"));
  m.time = detail::stream_integer(packet.at("ts"));
  m.bids = &data.at("b");
  m.asks = &data.at("a");
  return m;
}

}  // namespace

const StreamDialect& bybit_stream() {
  static const StreamDialect dialect{"bybit", "bybit-stream", "bybit-stream", path, subscription,
                                     R"({"op":"ping"})", false, read};
  return dialect;
}

}  // namespace qv::venues
