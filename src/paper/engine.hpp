#pragma once
// The paper engine: grid and DCA bots simulated on market quotes, with exact
// decimal accounting. Its whole state is one JSON document (bots, latest quotes,
// event log) that every change rewrites whole through the Store: a change either
// lands in memory and on disk together, or not at all.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/thread_annotations.hpp"
#include "core/decimal.hpp"
#include "core/json.hpp"
#include "paper/document_text.hpp"
#include "paper/store.hpp"

namespace qv::paper {

inline constexpr std::array<std::string_view, 3> SYMBOLS{"BTCUSDT", "ETHUSDT", "SOLUSDT"};
inline constexpr std::array<std::string_view, 3> ACTIVE{"running", "paused", "holding"};
inline constexpr std::int64_t MAX_GAP_MS = 30000;
inline constexpr std::size_t MAX_BOTS = 100;
inline constexpr std::size_t SNAPSHOT_EVENTS = 300;

bool is_symbol(const Json& value);
bool is_active(const Json& bot);

// A new, empty paper state document.
Json new_document();

// Derived values of one bot; `mark` defaults to the bot's own mark.
struct Position {
  Decimal qty;
  Decimal average;
};
Position position(const Json& bot);
Decimal unrealized(const Json& bot, const std::optional<Decimal>& mark = std::nullopt);
Decimal equity(const Json& bot, const std::optional<Decimal>& mark = std::nullopt);
Decimal account_capital(const Json& data);
Decimal available(const Json& data);

// Reads a decimal field written in plain text form.
Decimal num(const Json& value);

class Engine {
 public:
  // Loads the document (a new one when the store is empty), pauses the bots an
  // earlier run left active and saves at once.
  explicit Engine(Store& store, Clock& clock = system_clock());

  std::string create(const Json& config);
  // One simulation step; false when the quote is not newer than the stored one.
  bool feed(const Json& quote);
  void control(const std::string& bot_id, const std::string& action);
  void set_initial(const Json& amount);
  Json snapshot();
  Json export_events();

  Store& store() { return store_; }

  // Refusals of a quote that need no engine state (symbol, source, age, prices,
  // instrument limits, funding events); `feed` runs it before taking the lock.
  void validate_quote(const Json& quote);

 private:
  // Runs `change` on a copy of the document, updates the account drawdown and
  // saves; only then does the copy become the document.
  template <class Change>
  auto mutate(Change&& change);

  void fresh(const Json& quote);

  Store& store_;
  Clock& clock_;
  RecursiveMutex lock_;
  Json data_ GUARDED_BY(lock_);
  DocumentText text_ GUARDED_BY(lock_);  // the saved events' text, reused by every save
};

}  // namespace qv::paper
