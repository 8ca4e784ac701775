#pragma once
// The workbench database of the desk: one SQLite file with the desk
// configuration, observation points, journal positions, desk events and route
// reviews. Every operation opens its own connection with a 15-second busy wait
// and closes it when done, so the store is safe from any thread and holds no
// connection between calls.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "desk/records.hpp"

namespace qv::sqlite {
class Connection;
}

namespace qv::desk {

inline constexpr std::int64_t EVENT_LIMIT = 2000;
inline constexpr std::int64_t POINT_LIMIT = 100'000;
inline constexpr std::int64_t POINT_AGE_MS = 2'592'000'000;  // 30 days
inline constexpr int BUSY_WAIT_MS = 15'000;

// What the snapshot reads in one go.
struct JournalView {
  std::vector<Position> positions;  // newest first
  std::vector<DeskEvent> events;    // newest first
  std::int64_t history_count = 0;
  std::vector<Point> recent;        // each route's newest point, newest first
};

class Workbench {
 public:
  // Creates the folder, the missing tables and the index. Throws sqlite::Error.
  explicit Workbench(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  // A new connection with the busy wait; the caller closes it (its destructor does).
  sqlite::Connection db() const;

  // Row 1 of `settings`, parsed; nullopt when missing.
  std::optional<Json> load_settings() const;
  void save_settings(const std::string& payload) const;

  // Appends one event stamped `time` and keeps the newest EVENT_LIMIT. Returns its id.
  std::int64_t event(const DeskEvent& event, std::int64_t time) const;
  // Inserts the points (route, payload text) stamped `now`, then drops points
  // older than 30 days and all but the newest POINT_LIMIT, in one transaction.
  void record(const std::vector<std::pair<std::string, std::string>>& points, std::int64_t now) const;

  std::optional<Review> review(const std::string& route) const;
  void save_review(const std::string& route, const Review& review) const;

  void insert_position(const Position& position) const;
  // In one immediate transaction: reads the position ("Запись не найдена." when
  // missing, "Результат уже зафиксирован." when closed), lets `close` validate
  // and settle it, and writes it back. A failure leaves the row untouched.
  Position settle(const std::string& id, const std::function<Position(Position)>& close) const;
  // Every position in insertion order.
  std::vector<Position> positions() const;

  JournalView journal(std::size_t positions = 300, std::size_t events = 50, std::size_t recent = 50) const;
  std::vector<DeskEvent> events_after(std::int64_t id, std::size_t limit = 100) const;
  std::optional<Point> latest_point(const std::string& route) const;
  // The route's newest `limit` points, oldest first.
  std::vector<Point> history(const std::string& route, std::size_t limit = 500) const;
  std::int64_t point_count() const;

  // The journal as CSV with the byte-order mark.
  std::string export_csv() const;

 private:
  std::filesystem::path path_;
};

}  // namespace qv::desk
