#pragma once
// The public book streams of the venues that have them (bybit, binance, okx):
// where to connect, what to send, and how to read one message. Each venue's
// dialect lives in its module (module.hpp, the `stream` slot); the book rules
// shared by all of them (levels, bounds, freshness) belong to the live book
// itself (spot/book_state).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qv::venues {

// The instrument a leg streams.
struct StreamLeg {
  std::string symbol;  // BTCUSDT
  std::string native;  // the venue's identifier (okx: BTC-USDT, BTC-USDT-SWAP)
  bool spot = true;    // false: the USDT linear perpetual
};

// What a dialect read out of one message. `bids` and `asks` point into the
// message, which must outlive this record.
struct StreamMessage {
  bool book = false;     // false: not a book message (acknowledgements, keep-alive answers)
  bool full = true;      // a full snapshot; false: a delta on top of the book
  bool ordered = true;   // a full snapshot numbered at or below the book's is ignored
  std::int64_t sequence = 0;
  std::optional<std::int64_t> time;  // venue time stamp (ms)
  const Json* bids = nullptr;
  const Json* asks = nullptr;
};

struct StreamDialect {
  std::string_view venue;
  std::string_view spot_endpoint;       // HALVORY_VENUE_HOSTS key of the spot stream
  std::string_view perpetual_endpoint;  // ... and of the perpetual stream
  std::string (*path)(const StreamLeg& leg);
  std::optional<std::string> (*subscription)(const StreamLeg& leg);  // sent after connecting
  std::string_view keep_alive;
  bool perpetual_sizes_in_contracts;  // perpetual sizes count contracts of `contract_value`
  // Throws UserError for a message that must end the connection.
  StreamMessage (*read)(const Json& packet, const StreamLeg& leg);
};

// The dialect of a venue key (its module's stream slot), or nullptr for a
// venue without streams.
const StreamDialect* stream_dialect(std::string_view venue);

// The endpoint's address (overridable) followed by the leg's path.
std::string stream_url(const StreamDialect& dialect, const StreamLeg& leg);

namespace detail {
// A whole-number field (number or digit text) such as a sequence or time stamp.
std::int64_t stream_integer(const Json& value);
}  // namespace detail

}  // namespace qv::venues
