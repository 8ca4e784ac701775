#pragma once
// Builds an Application from a data directory, optionally serves it on the
// loopback server, runs the background workers, and suspends, resumes and
// closes them. The desktop shell and the mobile bridge both run through one.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/worker.hpp"
#include "net/http_server.hpp"

namespace qv::app {

// The in-app HTTPS origin under which the Android shell serves the interface.
inline constexpr const char* ANDROID_ORIGIN = "https://appassets.androidplatform.net";

struct RuntimeOptions {
  std::filesystem::path db;  // the paper database; the other files sit beside it
  bool demo = false;
  unsigned short port = 0;  // 0: any free port
  std::string platform = "web";
  bool serve_http = true;
  Dependencies deps;  // missing ones are the real ones
};

class Runtime {
 public:
  // Builds the application, binds the server (a failure releases the database
  // again and propagates) and starts the workers.
  explicit Runtime(RuntimeOptions options);
  // On data_dir/paper.sqlite3 (demo.sqlite3 in demonstration mode) with the real dependencies.
  Runtime(const std::filesystem::path& data_dir, bool demo = false, unsigned short port = 0,
          std::string platform = "web", bool serve_http = true);
  // close(); when a thread outlived its limit, the application is left in
  // place for it (the process is ending anyway) instead of being torn down under it.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void suspend();
  void resume();
  // Stops everything in the one closing order: the stop flag, the spot
  // scanner, the sync layer, the server (its idle connections are woken), then
  // each worker within its own limit, and finally the paper store. True when
  // every thread ended; a second call returns the first call's answer.
  bool close();

  std::unique_ptr<Application> app;
  std::unique_ptr<net::LocalServer> server;  // null without HTTP
  std::string url;
  struct Limited {
    Worker worker;
    std::chrono::milliseconds limit;  // how long close() waits for it
  };
  std::vector<Limited> workers;  // in start order
  bool closed() const { return closed_.load(); }

 private:
  std::atomic<bool> closed_{false};
  std::atomic<bool> all_ended_{true};
};

}  // namespace qv::app
