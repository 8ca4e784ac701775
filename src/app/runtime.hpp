#pragma once
// Builds an Application from a data directory, optionally serves it on the
// loopback server, runs the background workers, and suspends, resumes and
// closes them. The desktop shell and the mobile bridge both run through one.
#include <atomic>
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

class Runtime {
 public:
  Runtime(const std::filesystem::path& data_dir, bool demo = false, unsigned short port = 0,
          std::string platform = "web", bool serve_http = true);
  ~Runtime();  // close()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void suspend();
  void resume();
  // Stops everything in order; a second call does nothing.
  void close();

  std::unique_ptr<Application> app;
  std::unique_ptr<net::LocalServer> server;  // null without HTTP
  std::string url;
  std::vector<Worker> workers;  // in start order
  bool closed() const { return closed_.load(); }

 private:
  std::atomic<bool> closed_{false};
};

}  // namespace qv::app
