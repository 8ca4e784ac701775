#include "venues/streams.hpp"

#include "core/input.hpp"
#include "venues/module.hpp"
#include "venues/registry.hpp"

namespace qv::venues {

const StreamDialect* stream_dialect(std::string_view venue) {
  if (!is_exchange(venue)) return nullptr;
  return venue_module(venue).stream;
}

std::string stream_url(const StreamDialect& dialect, const StreamLeg& leg) {
  return endpoint(leg.spot ? dialect.spot_endpoint : dialect.perpetual_endpoint) + dialect.path(leg);
}

namespace detail {
std::int64_t stream_integer(const Json& value) { return integer(value, 0, "1000000000000000", "Номер или время сообщения"); }
}  // namespace detail

}  // namespace qv::venues
