#include "desk/store.hpp"

#include <algorithm>
#include <chrono>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/sqlite.hpp"

namespace qv::desk {

namespace {

const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS settings (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS points (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, route TEXT NOT NULL,"
    " payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS positions (id TEXT PRIMARY KEY, payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS reviews (id TEXT PRIMARY KEY, payload TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS points_route ON points(route, time);";

DeskEvent event_of(sqlite::Statement& s) {
  const Json payload = parse_json(s.column_text(2));
  DeskEvent e;
  e.id = s.column_int64(0);
  e.time = s.column_int64(1);
  e.kind = payload.value("kind", "");
  e.title = payload.value("title", "");
  e.text = payload.value("text", "");
  if (payload.contains("route") && payload["route"].is_string()) e.route = payload["route"].get<std::string>();
  return e;
}

Point point_of(sqlite::Statement& s) {
  return Point{s.column_int64(0), s.column_int64(1), s.column_text(2), parse_json(s.column_text(3))};
}

// Keeps the newest `keep` rows of a table with an integer key: one bounded delete.
void keep_newest(sqlite::Connection& c, const char* table, std::int64_t keep) {
  c.prepare(std::string("DELETE FROM ") + table + " WHERE id <= (SELECT id FROM " + table +
            " ORDER BY id DESC LIMIT 1 OFFSET ?)")
      .bind(1, keep)
      .run();
}

}  // namespace

Workbench::Workbench(std::filesystem::path path) : path_(std::move(path)) {
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
  db().exec(SCHEMA);
}

sqlite::Connection Workbench::db() const {
  sqlite::Connection::Options options;
  options.busy_timeout = std::chrono::milliseconds(BUSY_WAIT_MS);
  options.label = "workbench";
  return sqlite::Connection(path_, options);
}

std::optional<Json> Workbench::load_settings() const {
  auto c = db();
  auto s = c.prepare("SELECT payload FROM settings WHERE id = 1");
  if (!s.step()) return std::nullopt;
  return parse_json(s.column_text(0));
}

void Workbench::save_settings(const std::string& payload) const {
  auto c = db();
  c.prepare("INSERT OR REPLACE INTO settings (id, payload) VALUES (1, ?)").bind(1, payload).run();
}

std::int64_t Workbench::event(const DeskEvent& event, std::int64_t time) const {
  auto c = db();
  sqlite::Transaction tx(c, sqlite::Begin::Immediate);
  c.prepare("INSERT INTO events (time, payload) VALUES (?, ?)").bind(1, time).bind(2, write_packed(event.payload())).run();
  const std::int64_t id = c.last_insert_rowid();
  keep_newest(c, "events", EVENT_LIMIT);
  tx.commit();
  return id;
}

void Workbench::record(const std::vector<std::pair<std::string, std::string>>& points, std::int64_t now) const {
  auto c = db();
  sqlite::Transaction tx(c, sqlite::Begin::Immediate);
  if (!points.empty()) {
    auto insert = c.prepare("INSERT INTO points (time, route, payload) VALUES (?, ?, ?)");
    for (const auto& [route, payload] : points) {
      insert.bind(1, now).bind(2, route).bind(3, payload);
      insert.run();
      insert.reset();
    }
  }
  c.prepare("DELETE FROM points WHERE time < ?").bind(1, now - POINT_AGE_MS).run();
  keep_newest(c, "points", POINT_LIMIT);
  tx.commit();
}

std::optional<Review> Workbench::review(const std::string& route) const {
  auto c = db();
  auto s = c.prepare("SELECT payload FROM reviews WHERE id = ?");
  s.bind(1, route);
  if (!s.step()) return std::nullopt;
  return Review::from_json(parse_json(s.column_text(0)));
}

void Workbench::save_review(const std::string& route, const Review& review) const {
  auto c = db();
  c.prepare("INSERT OR REPLACE INTO reviews (id, payload) VALUES (?, ?)")
      .bind(1, route)
      .bind(2, write_packed(review.to_json()))
      .run();
}

void Workbench::insert_position(const Position& position) const {
  auto c = db();
  c.prepare("INSERT INTO positions (id, payload) VALUES (?, ?)")
      .bind(1, position.id)
      .bind(2, write_packed(position.to_json()))
      .run();
}

Position Workbench::settle(const std::string& id, const std::function<Position(Position)>& close) const {
  auto c = db();
  sqlite::Transaction tx(c, sqlite::Begin::Immediate);
  auto read = c.prepare("SELECT payload FROM positions WHERE id = ?");
  read.bind(1, id);
  if (!read.step()) throw UserError("Запись не найдена.");
  Position position = Position::from_json(parse_json(read.column_text(0)));
  read.reset();
  if (position.closed) throw UserError("Результат уже зафиксирован.");
  Position settled = close(std::move(position));
  c.prepare("UPDATE positions SET payload = ? WHERE id = ?").bind(1, write_packed(settled.to_json())).bind(2, id).run();
  tx.commit();
  return settled;
}

std::vector<Position> Workbench::positions() const {
  auto c = db();
  auto s = c.prepare("SELECT payload FROM positions ORDER BY rowid");
  std::vector<Position> out;
  while (s.step()) out.push_back(Position::from_json(parse_json(s.column_text(0))));
  return out;
}

JournalView Workbench::journal(std::size_t positions, std::size_t events, std::size_t recent) const {
  auto c = db();
  JournalView view;
  auto p = c.prepare("SELECT payload FROM positions ORDER BY rowid DESC LIMIT ?");
  p.bind(1, static_cast<std::int64_t>(positions));
  while (p.step()) view.positions.push_back(Position::from_json(parse_json(p.column_text(0))));
  auto e = c.prepare("SELECT id, time, payload FROM events ORDER BY id DESC LIMIT ?");
  e.bind(1, static_cast<std::int64_t>(events));
  while (e.step()) view.events.push_back(event_of(e));
  auto n = c.prepare("SELECT COUNT(*) FROM points");
  if (n.step()) view.history_count = n.column_int64(0);
  auto r = c.prepare(
      "SELECT p.id, p.time, p.route, p.payload FROM points p"
      " JOIN (SELECT MAX(id) AS id FROM points GROUP BY route) m ON p.id = m.id ORDER BY p.id DESC LIMIT ?");
  r.bind(1, static_cast<std::int64_t>(recent));
  while (r.step()) view.recent.push_back(point_of(r));
  return view;
}

std::vector<DeskEvent> Workbench::events_after(std::int64_t id, std::size_t limit) const {
  auto c = db();
  auto s = c.prepare("SELECT id, time, payload FROM events WHERE id > ? ORDER BY id LIMIT ?");
  s.bind(1, id).bind(2, static_cast<std::int64_t>(limit));
  std::vector<DeskEvent> out;
  while (s.step()) out.push_back(event_of(s));
  return out;
}

std::optional<Point> Workbench::latest_point(const std::string& route) const {
  auto c = db();
  auto s = c.prepare("SELECT id, time, route, payload FROM points WHERE route = ? ORDER BY id DESC LIMIT 1");
  s.bind(1, route);
  if (!s.step()) return std::nullopt;
  return point_of(s);
}

std::vector<Point> Workbench::history(const std::string& route, std::size_t limit) const {
  auto c = db();
  auto s = c.prepare("SELECT id, time, route, payload FROM points WHERE route = ? ORDER BY id DESC LIMIT ?");
  s.bind(1, route).bind(2, static_cast<std::int64_t>(limit));
  std::vector<Point> out;
  while (s.step()) out.push_back(point_of(s));
  std::reverse(out.begin(), out.end());
  return out;
}

std::int64_t Workbench::point_count() const {
  auto c = db();
  auto s = c.prepare("SELECT COUNT(*) FROM points");
  return s.step() ? s.column_int64(0) : 0;
}

std::string Workbench::export_csv() const {
  static const char* const COLUMNS[] = {"id",          "source",     "symbol",    "buy",       "sell",
                                        "qty",         "buy_entry",  "sell_entry", "entry_fees", "opened",
                                        "closed",      "buy_exit",   "sell_exit", "exit_fees", "funding_net",
                                        "other_costs", "gross_pnl",  "result"};
  CsvWriter csv;
  csv.row(std::vector<std::string>(std::begin(COLUMNS), std::end(COLUMNS)));
  for (const Position& position : positions()) {
    const Json row = position.to_json();
    std::vector<Json> cells;
    for (const char* column : COLUMNS) cells.push_back(row.contains(column) ? row[column] : Json(nullptr));
    csv.row(cells);
  }
  return csv.take();
}

}  // namespace qv::desk
