#include "app/runtime.hpp"

#include <chrono>

#include "app/frame.hpp"
#include "desk/desk.hpp"
#include "spot/scanner.hpp"
#include "sync/sync.hpp"

namespace qv::app {

namespace {

RuntimeOptions in_folder(const std::filesystem::path& data_dir, bool demo, unsigned short port, std::string platform,
                         bool serve_http) {
  RuntimeOptions options;
  options.db = data_dir / (demo ? "demo.sqlite3" : "paper.sqlite3");
  options.demo = demo;
  options.port = port;
  options.platform = std::move(platform);
  options.serve_http = serve_http;
  return options;
}

}  // namespace

Runtime::Runtime(const std::filesystem::path& data_dir, bool demo, unsigned short port, std::string platform,
                 bool serve_http)
    : Runtime(in_folder(data_dir, demo, port, std::move(platform), serve_http)) {}

Runtime::Runtime(RuntimeOptions options) {
  app = std::make_unique<Application>(options.db, options.demo, std::move(options.deps));
  app->platform = std::move(options.platform);
  if (options.serve_http) {
    try {
      net::ServerOptions server_options;
      server_options.port = options.port;
      server = std::make_unique<net::LocalServer>(server_options, handler_for(*app), protocol_errors());
    } catch (...) {
      app->close_store();  // release the database lock before the failure goes on
      throw;
    }
    url = "http://127.0.0.1:" + std::to_string(server->port());
  } else {
    url = ANDROID_ORIGIN;
  }
  Application& a = *app;
  // Start order: desk poller, paper price poller, spot poller, sync poller, accept loop.
  // The desk, spot and sync pollers join with their services.
  // Each worker's limit covers its longest step after the stop flag is set
  // (a venue request with its retries; a desk pass).
  using std::chrono::seconds;
  workers.push_back({Worker("desk-poller", [&a] { a.desk->poll(); }), seconds(120)});
  workers.push_back({Worker("paper-poller", [&a] { a.poll(); }), seconds(35)});
  workers.push_back({Worker("spot-poller", [&a] { a.spot->poll(a.stop); }), seconds(45)});
  workers.push_back({Worker("sync-poller", [&a] { a.sync->poll(a.stop); }), seconds(10)});
  if (server) {
    net::LocalServer& s = *server;
    workers.push_back({Worker("http", [&s] { s.serve_forever(std::chrono::milliseconds(200)); }), seconds(10)});
  }
}

Runtime::~Runtime() {
  if (!close()) {
    // A worker still runs on the application and the server: leave both to it.
    (void)app.release();
    (void)server.release();
  }
}

void Runtime::suspend() {
  app->active.clear();
  if (app->background.load()) return;
  app->spot->set_enabled(false);
  app->desk->set_enabled(false);
  app->desk->stop_live();
  app->sync->active.clear();
}

void Runtime::resume() {
  app->active.set();
  app->sync->active.set();
}

bool Runtime::close() {
  if (closed_.exchange(true)) return all_ended_;
  app->stop.set();
  app->desk->set_enabled(false);
  app->desk->stop_live();
  app->spot->set_enabled(false);
  app->sync->close();  // stop hosting, unlink
  bool ended = true;
  if (server) {
    server->shutdown();
    ended = server->close(std::chrono::seconds(10));
  }
  for (auto& w : workers) ended = w.worker.join_for(w.limit) && ended;
  app->close_store();
  all_ended_ = ended;
  return ended;
}

}  // namespace qv::app
