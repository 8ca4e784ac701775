#pragma once
// BookState: one leg's live order book, kept from its venue's stream messages.
// It becomes valid with a full snapshot and stays so until a failure or
// invalidate(); only a valid book updated within the last 3,000 ms is handed out.
// Not thread-safe: LiveBooks guards every BookState with its own lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/json.hpp"
#include "spot/market.hpp"
#include "venues/streams.hpp"

namespace qv::spot {

inline constexpr std::size_t kLiveDepth = 50;           // levels kept per side
inline constexpr std::size_t kMessageLevels = 1'000;    // levels one message may carry per side
inline constexpr std::int64_t kLiveFreshMs = 3'000;     // age up to which a book is priced

class BookState {
 public:
  // seed: the REST book record of the instrument, its `exchange` the leg label
  // (a venue key for the perpetual, key + ":spot" for spot). Its levels and
  // times are dropped. Throws UserError for a venue without a stream.
  BookState(const Json& seed, Clock& clock);

  // True when the message changed the book; false when it was not a book
  // message or older than the book. Throws UserError for a message that must
  // end the connection (the book is then invalid for a restart, an empty or
  // crossed result, and left as it was otherwise).
  bool apply(const Json& packet);
  void invalidate();

  // The live book record: the seed's fields, then bids, asks, source_time,
  // received, latency_ms 0 and transport "websocket". Throws UserError
  // "Нет свежего потокового стакана." unless valid and fresh.
  Json snapshot() const;
  // The same book as pricing takes it, under the same rule.
  Book book() const;

  bool valid() const { return valid_; }
  std::int64_t received() const { return received_; }
  std::optional<std::int64_t> update() const { return update_; }
  std::optional<std::int64_t> source_time() const { return source_time_; }
  const std::string& leg() const { return template_.exchange; }
  const venues::StreamDialect& dialect() const { return *dialect_; }
  const venues::StreamLeg& stream_leg() const { return stream_leg_; }

 private:
  struct Less {
    bool operator()(const Decimal& a, const Decimal& b) const { return a < b; }
  };
  using Side = std::map<Decimal, Decimal, Less>;

  void fresh_or_throw() const;

  Json seed_;      // without levels and times
  Book template_;  // the seed's instrument fields for pricing
  const venues::StreamDialect* dialect_;
  venues::StreamLeg stream_leg_;
  Decimal multiplier_;
  Clock& clock_;

  Side bids_;
  Side asks_;
  std::optional<std::int64_t> update_;
  bool valid_ = false;
  std::optional<std::int64_t> source_time_;
  std::int64_t received_ = 0;
};

}  // namespace qv::spot
