// OKX's public `books5` channel: every message is a full five-level book;
// perpetual sizes count contracts.
#include "core/errors.hpp"
#include "venues/streams.hpp"

namespace qv::venues {

namespace {

std::string path(const StreamLeg&) { return "/ws/v5/public"; }

std::optional<std::string> subscription(const StreamLeg& leg) {
  return write_packed(
      Json{{"op", "subscribe"}, {"args", Json::array({Json{{"channel", "books5"}, {"instId", leg.native}}})}});
}

bool text_is(const Json& object, const char* key, std::string_view expected) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

StreamMessage read(const Json& packet, const StreamLeg& leg) {
  StreamMessage m;
  if (!packet.is_object()) return m;
  if (text_is(packet, "event", "error")) throw UserError("Биржа отклонила потоковую подписку.");
  const auto data = packet.find("data");
  if (packet.contains("event") || data == packet.end() || !data->is_array() || data->empty()) return m;
  const auto arg = packet.find("arg");
  if (arg == packet.end() || !arg->is_object() || !text_is(*arg, "channel", "books5")) return m;
  if (!text_is(*arg, "instId", leg.native)) throw UserError("Получен другой инструмент.");
  const Json& first = data->front();
  m.book = true;
  m.full = true;
  m.ordered = true;
  m.time = detail::stream_integer(first.at("ts"));
  const auto seq = first.find("seqId");
  m.sequence = seq != first.end() ? detail::stream_integer(*seq) : *m.time;
  m.bids = &first.at("bids");
  m.asks = &first.at("asks");
  return m;
}

}  // namespace

const StreamDialect& okx_stream() {
  static const StreamDialect dialect{"okx", "okx-stream", "okx-stream", path, subscription, "ping", true, read};
  return dialect;
}

}  // namespace qv::venues
