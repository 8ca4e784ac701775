// The mobile bridge: one process-wide Runtime for the android platform, driven
// through the frame's socket-free logic.
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/frame.hpp"
#include "app/runtime.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "desk/desk.hpp"
#include "mobile/quorvantis_mobile.h"
#include "spot/scanner.hpp"
#include "sync/sync.hpp"

namespace {

using qv::Json;

constexpr const char* MSG_NOT_STARTED = "Приложение не запущено.";
constexpr const char* MSG_TOKEN = "Запрос отклонён. Перезапустите приложение.";
constexpr const char* MSG_FAILED = "Ошибка обработки. Операция не подтверждена; обновите страницу.";
// Body limits in bytes. The backup limit is 4 MiB plus the ordinary limit: 4,194,304 + 16,384.
constexpr std::size_t BACKUP_LIMIT = 4'210'688;
constexpr std::size_t POST_LIMIT = 16'384;

// Paths the bridge lets through, matched in full, so a path with a query string is refused. Keep
// the array size equal to the number of entries: a size too large leaves empty entries, and
// `listed` would then accept an empty path.
constexpr std::array<std::string_view, 12> GET_PATHS{
    "/api/desk",          "/api/spot",           "/api/state",           "/api/futures",
    "/api/events.csv",    "/api/connectivity",   "/api/desk/backup.json", "/api/desk/journal.csv",
    "/api/desk/safety.json", "/api/spot/history.csv", "/api/desk/backup-status", "/api/futures/history.csv"};
constexpr std::array<std::string_view, 29> POST_PATHS{
    "/api/desk/config",  "/api/desk/scan",     "/api/desk/start",     "/api/desk/stop",
    "/api/desk/detail",  "/api/desk/context",  "/api/desk/projection", "/api/desk/review",
    "/api/desk/position", "/api/desk/settle",  "/api/desk/universe",  "/api/desk/watch",
    "/api/desk/unwatch", "/api/desk/backup-preview", "/api/desk/backup-restore",
    "/api/bots",         "/api/market",        "/api/balance",        "/api/control",
    "/api/spot/scan",    "/api/spot/stop",     "/api/spot/probe",     "/api/spot/start",
    "/api/spot/config",  "/api/spot/verify",   "/api/futures/risk",   "/api/futures/scan",
    "/api/sync/connect", "/api/sync/disconnect"};

// The runtime and its background bookkeeping; shared by the shell's threads.
struct Mobile {
  std::unique_ptr<qv::app::Runtime> runtime;
  // Who last switched background work on; only that owner can switch it off again, unless the name
  // is empty.
  std::string owner = "default";
  // Highest event id already dealt with; alerts reports only ids above it.
  std::int64_t cursor = 0;
  // The sync state the cursor belongs to. When generation or linked changes, alerts starts the
  // cursor anew.
  std::uint64_t generation = 0;
  bool linked = false;
  // Whether the last poll was offline, so that a lost connection is announced once and not on
  // every poll.
  bool offline = false;
};

std::mutex bridge_lock;  // guards `current` and the bookkeeping, never held across a close
std::shared_ptr<Mobile> current;
// Kept per thread: mobile_last_error has to be called on the thread whose call failed.
thread_local std::string last_error;

// Returns a shared pointer, so a call in progress keeps its Mobile object alive even if
// close_mobile clears `current` meanwhile.
std::shared_ptr<Mobile> running() {
  std::lock_guard guard(bridge_lock);
  return current;
}

// The copy comes from malloc, belongs to the caller and goes back through mobile_free. On failure
// the result is null and last_error is set.
char* copy_out(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) {
    last_error = "out of memory";
    return nullptr;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// The body is a string inside the JSON, not a nested object, so the receiver parses twice: first
// the envelope, then the body.
std::string envelope(int status, const std::string& body) {
  return qv::write_json(Json{{"status", status}, {"body", body}});
}
std::string error_envelope(int status, std::string_view message) {
  return envelope(status, qv::write_json(Json{{"error", message}}));
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& paths, std::string_view path) {
  for (std::string_view p : paths)
    if (p == path) return true;
  return false;
}

bool ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  return true;
}

// Takes the maximum, so the order of events does not matter. Entries without an integer id are
// skipped, and no events give 0.
std::int64_t newest_event(const Json& snapshot) {
  std::int64_t best = 0;
  if (snapshot.contains("events") && snapshot["events"].is_array())
    for (const Json& e : snapshot["events"])
      if (e.contains("id") && e["id"].is_number_integer()) best = std::max(best, e["id"].get<std::int64_t>());
  return best;
}

std::string request(const char* method, const char* path, const char* payload, const char* token) {
  auto mobile = running();
  if (!mobile) return error_envelope(503, MSG_NOT_STARTED);
  qv::app::Application& app = *mobile->runtime->app;
  const std::string_view given = token ? token : "";
  // The token is checked before method and path, so a caller without it gets 403 whatever it asks
  // for. A null token counts as empty.
  if (!ascii(given) || !qv::constant_time_equal(given, app.token)) return error_envelope(403, MSG_TOKEN);
  const std::string_view m = method ? method : "";
  const std::string_view p = path ? path : "";
  const bool get = m == "GET" && listed(GET_PATHS, p);
  const bool post = m == "POST" && listed(POST_PATHS, p);
  if (!get && !post) return error_envelope(404, qv::app::MSG_NOT_FOUND);
  const std::string body = payload ? payload : "";
  const bool backup = p == "/api/desk/backup-preview" || p == "/api/desk/backup-restore";
  // Checked after the path, because the limit depends on it.
  if (body.size() > (backup ? BACKUP_LIMIT : POST_LIMIT)) return error_envelope(413, qv::app::MSG_SIZE);

  qv::app::DirectRequest r;
  r.method = std::string(m);
  r.target = std::string(p);
  r.headers = {{"Host", "127.0.0.1:0"},
               {"Content-Type", "application/json"},
               {"Content-Length", std::to_string(body.size())},
               {"X-Halvory-Token", std::string(given)}};
  r.body = body;
  qv::app::RecordingWriter out;
  try {
    qv::app::drive(app, r, out);
  } catch (const std::exception&) {
    return error_envelope(500, MSG_FAILED);
  }
  // Only the first recorded reply is used; a request that produced none becomes a 500.
  if (out.replies.empty()) return error_envelope(500, MSG_FAILED);
  const qv::app::Reply& reply = out.replies.front();
  try {
    return envelope(reply.status, qv::app::body_bytes(reply));
  } catch (const std::exception&) {
    return error_envelope(500, MSG_FAILED);
  }
}

void background(bool enabled, const std::string& owner) {
  auto mobile = running();
  if (!mobile) throw qv::UserError(MSG_NOT_STARTED);
  qv::app::Application& app = *mobile->runtime->app;
  if (enabled) {
    {
      std::lock_guard guard(bridge_lock);
      mobile->owner = owner;
      // Starts at the newest existing event, so that alerts reports only what happens after this
      // call.
      mobile->cursor = newest_event(app.desk->snapshot());
      mobile->generation = app.sync ? app.sync->generation() : 0;
      mobile->linked = app.sync && app.sync->linked();
    }
    app.background = true;
    if (app.sync) app.sync->active.set();
    try {
      // With a linked desk the start goes to the remote side; the local desk is started only when
      // there is no link.
      if (app.sync && app.sync->linked())
        app.sync->remote("/sync/desk/start", Json::object());
      else
        app.desk->start();
    } catch (const qv::UserError&) {
      std::lock_guard guard(bridge_lock);
      // The lock was released during the start, so another owner may have taken over; its
      // background flag must then stay on.
      if (mobile->owner == owner) app.background = false;
      throw;
    }
    return;
  }
  {
    std::lock_guard guard(bridge_lock);
    // A request from anyone but the recorded owner is ignored without an error.
    if (!mobile->owner.empty() && mobile->owner != owner) return;
  }
  app.background = false;
  if (app.spot) app.spot->set_enabled(false);
  app.desk->set_enabled(false);
  app.desk->stop_live();
  // Sync stays active while the app itself is active, even with background work off.
  if (!app.active.is_set() && app.sync) app.sync->active.clear();
}

std::string alerts() {
  auto mobile = running();
  if (!mobile || !mobile->runtime->app->background) return qv::write_json(Json{{"running", false}, {"events", Json::array()}});
  qv::app::Application& app = *mobile->runtime->app;
  const Json snapshot = app.desk->snapshot();
  const std::uint64_t generation = app.sync ? app.sync->generation() : 0;
  const bool linked = app.sync && app.sync->linked();
  Json fresh = Json::array();
  bool offline = false;
  {
    std::lock_guard guard(bridge_lock);
    // Ids from before the change cannot be compared with the new ones, so the cursor jumps to the
    // newest event and the existing ones are not reported as new.
    if (generation != mobile->generation || linked != mobile->linked) {
      mobile->cursor = newest_event(snapshot);
      mobile->generation = generation;
      mobile->linked = linked;
    }
    // The cursor stays put during the loop. With cursor 7 and events 9, 8, moving it at once would
    // lose 8.
    std::int64_t newest = mobile->cursor;
    if (snapshot.contains("events") && snapshot["events"].is_array())
      for (const Json& e : snapshot["events"])
        if (e.contains("id") && e["id"].is_number_integer() && e["id"].get<std::int64_t>() > mobile->cursor) {
          fresh.push_back(e);
          newest = std::max(newest, e["id"].get<std::int64_t>());
        }
    mobile->cursor = newest;
    const Json sync = snapshot.contains("sync") ? snapshot["sync"] : Json();
    offline = sync.is_object() && sync.value("offline", false);
    if (offline && !mobile->offline)
      fresh.push_back(Json{{"title", "Нет связи с Windows"},
                           {"text", "Новые данные и сигналы не подтверждены. Проверьте сеть и открытый Quorvantis."}});
    mobile->offline = offline;
  }
  Json events = Json::array();
  // Takes at most three from the end, so the connection notice, added last, comes first. The rest
  // are not offered again, as the cursor has passed them.
  for (auto it = fresh.rbegin(); it != fresh.rend() && events.size() < 3; ++it) events.push_back(*it);
  const Json sync = snapshot.contains("sync") ? snapshot["sync"] : Json();
  return qv::write_json(Json{{"running", true},
                             {"events", events},
                             {"enabled", snapshot.value("enabled", false)},
                             {"linked", sync.is_object() && !sync.empty()},
                             {"offline", offline}});
}

// Turns a std::exception into null plus last_error, so that it does not cross the C interface.
// Success leaves last_error as it was, so read it only after a null result.
template <class Work>
char* guarded(Work work) {
  try {
    return copy_out(work());
  } catch (const std::exception& e) {
    last_error = e.what();
    return nullptr;
  }
}

}  // namespace

extern "C" {

char* start_mobile(const char* data_dir, int demo) {
  return guarded([&] {
    std::shared_ptr<Mobile> mobile;
    {
      std::lock_guard guard(bridge_lock);
      // Creation happens under the lock, so two simultaneous starts share one runtime. `current`
      // is set only after the constructor succeeds, which lets a failed start be tried again.
      // Later starts ignore data_dir and demo and just resume.
      if (!current) {
        auto fresh = std::make_shared<Mobile>();
        fresh->runtime = std::make_unique<qv::app::Runtime>(data_dir ? data_dir : "", demo != 0, 0, "android", false);
        current = fresh;
      }
      mobile = current;
    }
    mobile->runtime->resume();
    return mobile->runtime->url + "/#overview";
  });
}

void pause_mobile(void) {
  if (auto mobile = running()) mobile->runtime->suspend();
}

char* mobile_token(void) {
  return guarded([] {
    auto mobile = running();
    if (!mobile) throw qv::UserError(MSG_NOT_STARTED);
    return mobile->runtime->app->token;
  });
}

char* mobile_request(const char* method, const char* path, const char* payload, const char* token) {
  return guarded([&] { return request(method, path, payload, token); });
}

void close_mobile(void) {
  std::shared_ptr<Mobile> mobile;
  {
    std::lock_guard guard(bridge_lock);
    // Taken out under the lock and closed outside it, so other threads are not held up and at once
    // see that the app is not running. A second close does nothing.
    mobile = std::exchange(current, nullptr);
  }
  if (mobile) mobile->runtime->close();
}

void mobile_background(int enabled, const char* owner) {
  try {
    // This function returns nothing, so an empty last_error afterwards is the sign of success.
    last_error.clear();
    background(enabled != 0, owner ? owner : "default");
  } catch (const std::exception& e) {
    last_error = e.what();
  }
}

char* mobile_alerts(void) {
  return guarded([] { return alerts(); });
}

void mobile_free(char* text) { std::free(text); }

// Points into this thread's own string: do not free it, and copy it before the next bridge call on
// this thread.
const char* mobile_last_error(void) { return last_error.c_str(); }

}  // extern "C"
