#pragma once
// Internal rules shared by the engine's change operations and the quote step:
// events, fills, entries, exits and closes on one document.
#include <optional>
#include <string>
#include <type_traits>
#include <mutex>

#include "paper/engine.hpp"

namespace qv::paper::detail {

inline constexpr const char* kStaleQuote =
    "Котировка устарела или время компьютера не синхронизировано. Обновите рынок.";

std::int64_t int_field(const Json& value);  // whole number, also from a digit text
Decimal sign(const Json& bot);               // +1 long, -1 short
Json& add_event(Json& doc, const Json& bot, const std::string& kind, std::int64_t time, Json fields = Json::object());
void check_fresh(const Json& quote, std::int64_t now_ms);
Decimal fill_price(const Json& bot, const Json& quote, bool opening);
bool enter(Json& doc, Json& bot, const Json& quote, std::optional<std::int64_t> level);
void exit_lot(Json& doc, Json& bot, std::size_t index, const Json& quote, const std::string& reason);
void close_bot(Json& doc, Json& bot, const Json& quote, const std::string& reason);
void update_account_drawdown(Json& doc);
// The quote step on the document; false when the quote is not newer.
bool apply_quote(Json& doc, const Json& quote);

}  // namespace qv::paper::detail

namespace qv::paper {

template <class Change>
auto Engine::mutate(Change&& change) {
  RecursiveMutexLock guard(lock_);
  // The work copy borrows the event log instead of copying it: changes only
  // append to the log, so cutting it back to its old length undoes them.
  Json work = Json::object();
  for (auto& [key, value] : data_.items()) work[key] = key == "events" ? Json(std::move(value)) : value;
  const std::size_t logged = work["events"].size();
  try {
    if constexpr (std::is_void_v<decltype(change(work))>) {
      change(work);
      detail::update_account_drawdown(work);
      store_.save_text(text_.write(work, logged));
      data_ = std::move(work);
    } else {
      auto result = change(work);
      detail::update_account_drawdown(work);
      store_.save_text(text_.write(work, logged));
      data_ = std::move(work);
      return result;
    }
  } catch (...) {
    Json& log = work["events"];
    while (log.size() > logged) log.erase(log.size() - 1);
    data_["events"] = std::move(log);
    throw;
  }
}

}  // namespace qv::paper
