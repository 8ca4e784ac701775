#include "app/runtime.hpp"

#include <chrono>

#include "app/frame.hpp"
#include "desk/desk.hpp"
#include "spot/scanner.hpp"
#include "sync/sync.hpp"

namespace qv::app {

Runtime::Runtime(const std::filesystem::path& data_dir, bool demo, unsigned short port, std::string platform,
                 bool serve_http) {
  app = std::make_unique<Application>(data_dir / (demo ? "demo.sqlite3" : "paper.sqlite3"), demo);
  app->platform = std::move(platform);
  if (serve_http) {
    try {
      net::ServerOptions options;
      options.port = port;
      server = std::make_unique<net::LocalServer>(options, handler_for(*app), protocol_errors());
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
  workers.emplace_back("desk-poller", [&a] { a.desk->poll(); });
  workers.emplace_back("paper-poller", [&a] { a.poll(); });
  workers.emplace_back("spot-poller", [&a] { a.spot->poll(a.stop); });
  workers.emplace_back("sync-poller", [&a] { a.sync->poll(a.stop); });
  if (server) {
    net::LocalServer& s = *server;
    workers.emplace_back("http", [&s] { s.serve_forever(std::chrono::milliseconds(200)); });
  }
}

Runtime::~Runtime() { close(); }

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

void Runtime::close() {
  if (closed_.exchange(true)) return;
  app->stop.set();
  app->desk->set_enabled(false);
  app->desk->stop_live();
  app->spot->set_enabled(false);
  app->sync->close();  // stop hosting, unlink
  if (server) {
    server->shutdown();
    server->close();
  }
  for (auto& worker : workers) worker.join();
  app->close_store();
}

}  // namespace qv::app
