// The route index. Each service's module fills in the function of its rows
// (and its line in `available`); until then the row answers "Не найдено.".
#include "app/routes.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "app/application.hpp"
#include "app/version.hpp"
#include "backup/backup.hpp"
#include "core/errors.hpp"
#include "desk/desk.hpp"
#include "desk/projection.hpp"
#include "futures/risk.hpp"
#include "futures/scanner.hpp"
#include "paper/engine.hpp"
#include "sync/sync.hpp"

namespace qv::app {

bool available(const Application& app, Needs needs) {
  (void)app;
  switch (needs) {
    case Needs::Nothing: return true;
    case Needs::Engine: return app.engine != nullptr && app.market != nullptr;
    case Needs::Sync: return app.sync != nullptr;
    case Needs::Futures: return app.futures != nullptr;
    case Needs::Desk: return app.desk != nullptr;
  }
  return false;
}

namespace {

Reply not_found() { return Reply::error(404, MSG_NOT_FOUND); }

const Json& field(const Json& request, const char* key);

Reply favicon(RouteContext&) { return Reply::file("", "image/x-icon", 204); }

// ---- spot scanner, through the sync layer ----------------------------------------

Reply spot_state(RouteContext& c) { return Reply::object(c.app.sync->snapshot()); }

Reply spot_history(RouteContext& c) {
  return Reply::csv(c.app.sync->export_csv(), "halvory-spot-observations.csv");
}

Reply spot_action(RouteContext& c) {
  c.app.sync->action(std::string(c.action), c.request);
  return spot_state(c);
}

// ---- the LAN link -----------------------------------------------------------------

Reply connectivity(RouteContext& c) {
  Json out{{"platform", c.app.platform}, {"background", c.app.background.load()}};
  const Json status = c.app.sync->status();
  for (const auto& [key, value] : status.items()) out[key] = value;
  return Reply::object(std::move(out));
}

// The request's port, 8767 when absent.
Json port_field(const Json& request) {
  auto it = request.find("port");
  return it != request.end() ? *it : Json(sync::DEFAULT_PORT);
}

Reply sync_host(RouteContext& c) {
  c.app.sync->host(field(c.request, "address"), port_field(c.request));
  return connectivity(c);
}

Reply sync_unhost(RouteContext& c) {
  c.app.sync->unhost();
  return connectivity(c);
}

Reply sync_connect(RouteContext& c) {
  c.app.sync->connect(field(c.request, "address"), port_field(c.request), field(c.request, "code"));
  return connectivity(c);
}

Reply sync_disconnect(RouteContext& c) {
  c.app.sync->disconnect();
  return connectivity(c);
}

// ---- futures scanner and the risk calculator ----------------------------------

Reply futures_state(RouteContext& c) { return Reply::object(c.app.futures->snapshot()); }

Reply futures_history(RouteContext& c) {
  return Reply::csv(c.app.futures->export_csv(), "halvory-futures-market.csv");
}

Reply futures_scan(RouteContext& c) { return Reply::object(c.app.futures->scan(c.request)); }

Reply futures_risk(RouteContext& c) { return Reply::object(futures::risk_position(c.request)); }

// ---- research desk ----------------------------------------------------------------

// A text field of the request, "" when absent or not a text (no route key is empty).
std::string request_text(const Json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply desk_state(RouteContext& c) { return Reply::object(c.app.desk->snapshot()); }
Reply desk_journal(RouteContext& c) { return Reply::csv(c.app.desk->export_csv(), "quorvantis-journal.csv"); }
Reply desk_config(RouteContext& c) { return Reply::object(c.app.desk->configure(c.request)); }
Reply desk_scan(RouteContext& c) { return Reply::object(c.app.desk->scan()); }
Reply desk_start(RouteContext& c) { return Reply::object(c.app.desk->start()); }
Reply desk_stop(RouteContext& c) { return Reply::object(c.app.desk->stop()); }
Reply desk_detail(RouteContext& c) { return Reply::object(c.app.desk->detail(request_text(c.request, "id"))); }
Reply desk_context(RouteContext& c) { return Reply::object(c.app.desk->context(request_text(c.request, "id"))); }
Reply desk_projection(RouteContext& c) { return Reply::object(desk::cycle_projection(c.request)); }
Reply desk_review(RouteContext& c) { return Reply::object(c.app.desk->review(c.request)); }
Reply desk_position(RouteContext& c) { return Reply::object(c.app.desk->position(c.request)); }
Reply desk_settle(RouteContext& c) { return Reply::object(c.app.desk->settle(c.request)); }
Reply desk_universe(RouteContext& c) { return Reply::object(c.app.desk->universe()); }
Reply desk_watch(RouteContext& c) { return Reply::object(c.app.desk->watch(request_text(c.request, "id"))); }
Reply desk_unwatch(RouteContext& c) {
  c.app.desk->stop_live();
  return Reply::object(c.app.desk->snapshot());
}

// ---- personal backup ---------------------------------------------------------

backup::Scope backup_scope(Application& app) {
  return backup::Scope{*app.desk, VERSION, [&app] { return app.background.load(); },
                       [&app] { return app.sync != nullptr && (app.sync->linked() || app.sync->hosting()); }};
}

constexpr std::string_view BACKUP_FILE = "quorvantis-personal-backup.json";

Reply backup_status(RouteContext& c) {
  return Reply::object(Json{{"safety_available", backup::safety_path(*c.app.desk).has_value()}});
}
Reply backup_download(RouteContext& c) {
  return Reply::json_download(backup::export_backup(backup_scope(c.app)), BACKUP_FILE);
}
Reply safety_download(RouteContext& c) {
  return Reply::json_download(backup::last_safety(*c.app.desk), BACKUP_FILE);
}
Reply backup_preview(RouteContext& c) { return Reply::object(backup::preview(backup_scope(c.app), c.request)); }
Reply backup_restore(RouteContext& c) { return Reply::object(backup::restore(backup_scope(c.app), c.request)); }

// ---- paper trading --------------------------------------------------------------

Reply paper_state(RouteContext& c) { return Reply::object(c.app.snapshot()); }

Reply paper_events(RouteContext& c) {
  return Reply::csv(events_csv(c.app.engine->export_events()), "halvory-paper-events.csv");
}

// A field of the request object, null when absent.
const Json& field(const Json& request, const char* key) {
  static const Json missing;
  auto it = request.find(key);
  return it != request.end() ? *it : missing;
}

// Identifiers and commands arrive as texts; anything else matches no bot and no command.
std::string text_field(const Json& request, const char* key) {
  const Json& value = field(request, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

Reply paper_market(RouteContext& c) {
  c.app.refresh(field(c.request, "symbol"));
  return paper_state(c);
}

Reply paper_bots(RouteContext& c) {
  c.app.engine->create(c.request);
  return paper_state(c);
}

Reply paper_control(RouteContext& c) {
  c.app.engine->control(text_field(c.request, "id"), text_field(c.request, "action"));
  return paper_state(c);
}

Reply paper_balance(RouteContext& c) {
  c.app.engine->set_initial(field(c.request, "amount"));
  return paper_state(c);
}

// ---- GET, tested in this order after the Host check -------------------------

struct GetRoute {
  std::string_view path;
  Needs needs;
  RouteFn fn;
  int user_error_status;  // 0: a UserError is not mapped (the exchange ends without a response)
};

const GetRoute GET_ROUTES[] = {
    {"/api/desk", Needs::Desk, desk_state, 0},
    {"/api/desk/journal.csv", Needs::Desk, desk_journal, 0},
    {"/api/desk/backup-status", Needs::Desk, backup_status, 0},   // {"safety_available": whether a safety copy exists}
    {"/api/desk/backup.json", Needs::Desk, backup_download, 400},   // backup export, "quorvantis-personal-backup.json"
    {"/api/desk/safety.json", Needs::Desk, safety_download, 400},   // last safety copy, same file name
    {"/api/state", Needs::Engine, paper_state, 0},
    {"/api/spot", Needs::Sync, spot_state, 0},
    {"/api/connectivity", Needs::Sync, connectivity, 0},
    {"/api/futures", Needs::Futures, futures_state, 0},
    {"/api/futures/history.csv", Needs::Futures, futures_history, 0},
    {"/api/spot/history.csv", Needs::Sync, spot_history, 503},
    {"/api/events.csv", Needs::Engine, paper_events, 0},
    {"/favicon.ico", Needs::Nothing, favicon, 0},
};

// The interface files, read from the web folder on every request.
struct StaticFile {
  std::string_view path;
  std::string_view file;
};

const StaticFile STATIC_FILES[] = {
    {"/", "index.html"},
    {"/practice/", "practice.html"},
    {"/desk.js", "desk.js"},
    {"/desk.css", "desk.css"},
    {"/theme.js", "theme.js"},
    {"/app.js", "app.js"},
    {"/spot.js", "spot.js"},
    {"/futures.js", "futures.js"},
    {"/platform.js", "platform.js"},
    {"/styles.css", "styles.css"},
    {"/vendor/react.production.min.js", "vendor/react.production.min.js"},
    {"/vendor/react-dom.production.min.js", "vendor/react-dom.production.min.js"},
};

std::string content_type_for(std::string_view file) {
  if (file.ends_with(".html")) return "text/html; charset=utf-8";
  if (file.ends_with(".css")) return "text/css; charset=utf-8";
  return "text/javascript; charset=utf-8";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

Reply static_file(const Application& app, std::string_view file) {
  std::ifstream in(app.web_dir / std::string(file), std::ios::binary);
  if (!in) throw std::runtime_error("missing interface file");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("unreadable interface file");
  if (file == "index.html" || file == "practice.html") bytes = replace_all(std::move(bytes), "__TOKEN__", app.token);
  return Reply::file(std::move(bytes), content_type_for(file));
}

// ---- POST, tested in this order after the frame's checks --------------------

struct ActionRoute {
  std::string_view action;
  Needs needs;
  RouteFn fn;
  bool forwarded;  // sent to the linked host while the sync layer is linked
};

const ActionRoute DESK_ACTIONS[] = {
    {"config", Needs::Desk, desk_config, true},
    {"scan", Needs::Desk, desk_scan, true},
    {"start", Needs::Desk, desk_start, true},
    {"stop", Needs::Desk, desk_stop, true},
    {"detail", Needs::Desk, desk_detail, false},
    {"context", Needs::Desk, desk_context, false},
    {"projection", Needs::Desk, desk_projection, false},
    {"review", Needs::Desk, desk_review, false},
    {"position", Needs::Desk, desk_position, false},
    {"settle", Needs::Desk, desk_settle, false},
    {"universe", Needs::Desk, desk_universe, true},
    {"watch", Needs::Desk, desk_watch, true},
    {"unwatch", Needs::Desk, desk_unwatch, true},
    {"backup-preview", Needs::Desk, backup_preview, false},  // backup preview
    {"backup-restore", Needs::Desk, backup_restore, false},  // backup restore
};

const ActionRoute SYNC_ACTIONS[] = {
    {"host", Needs::Sync, sync_host, false},  // not on android
    {"unhost", Needs::Sync, sync_unhost, false},
    {"connect", Needs::Sync, sync_connect, false},
    {"disconnect", Needs::Sync, sync_disconnect, false},
};

const ActionRoute SPOT_ACTIONS[] = {
    // Sync::action(name, request), then the Sync snapshot.
    {"config", Needs::Sync, spot_action, false}, {"scan", Needs::Sync, spot_action, false},
    {"start", Needs::Sync, spot_action, false},  {"stop", Needs::Sync, spot_action, false},
    {"verify", Needs::Sync, spot_action, false}, {"probe", Needs::Sync, spot_action, false},
};

struct PostRoute {
  std::string_view path;
  Needs needs;
  RouteFn fn;
};

const PostRoute POST_ROUTES[] = {
    {"/api/futures/scan", Needs::Futures, futures_scan},
    {"/api/futures/risk", Needs::Futures, futures_risk},
    {"/api/market", Needs::Engine, paper_market},
    {"/api/bots", Needs::Engine, paper_bots},
    {"/api/control", Needs::Engine, paper_control},
    {"/api/balance", Needs::Engine, paper_balance},
};

// While the sync layer is linked to a host, the forwarded desk actions are the
// host's: Sync::remote("/sync/desk/" + action, request), its reply as received.
std::optional<Reply> forward_to_host(Application& app, std::string_view action, const Json& request) {
  if (!app.sync || !app.sync->linked()) return std::nullopt;
  return Reply::object(app.sync->remote("/sync/desk/" + std::string(action), request).json);
}

template <class Route>
Reply run(const Route& route, RouteContext& context) {
  if (route.fn == nullptr || !available(context.app, route.needs)) return not_found();
  return route.fn(context);
}

template <std::size_t N>
const ActionRoute* find_action(const ActionRoute (&table)[N], std::string_view action) {
  for (const auto& route : table)
    if (route.action == action) return &route;
  return nullptr;
}

}  // namespace

Reply route_get(Application& app, std::string_view path) {
  static const Json no_request = Json::object();
  for (const auto& route : GET_ROUTES) {
    if (route.path != path) continue;
    RouteContext context{app, no_request, path, {}};
    if (route.user_error_status == 0) return run(route, context);
    try {
      return run(route, context);
    } catch (const UserError& e) {
      return Reply::error(route.user_error_status, e.what());
    }
  }
  for (const auto& file : STATIC_FILES)
    if (file.path == path) return static_file(app, file.file);
  return not_found();
}

Reply route_post(Application& app, std::string_view path, const Json& request) {
  auto under = [&](std::string_view prefix) { return path.starts_with(prefix); };
  std::string_view action = path.substr(path.rfind('/') + 1);
  RouteContext context{app, request, path, action};

  if (under("/api/desk/")) {
    const ActionRoute* route = find_action(DESK_ACTIONS, action);
    if (route == nullptr) return not_found();
    if (route->forwarded)
      if (auto reply = forward_to_host(app, action, request)) return std::move(*reply);
    return run(*route, context);
  }
  if (under("/api/sync/")) {
    const ActionRoute* route = find_action(SYNC_ACTIONS, action);
    if (route == nullptr || (action == "host" && app.platform == "android")) return not_found();
    return run(*route, context);
  }
  if (under("/api/spot/")) {
    const ActionRoute* route = find_action(SPOT_ACTIONS, action);
    if (route == nullptr) return not_found();
    return run(*route, context);
  }
  for (const auto& route : POST_ROUTES)
    if (route.path == path) return run(route, context);
  return not_found();
}

}  // namespace qv::app
