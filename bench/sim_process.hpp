#pragma once
// The venue simulator beside the benchmark program (build-bench/bin/venue-sim)
// as its own process, read from its first two lines: the host overrides and
// the certificate to trust. trust() points this process's venues at it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "venues/registry.hpp"

extern char** environ;

namespace qv::bench {

class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args = {}) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string program = (self.parent_path() / "venue-sim").string();
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[4096];
    if (!std::fgets(line, sizeof line, in)) throw std::runtime_error("venue-sim printed nothing");
    hosts = line;
    if (!std::fgets(line, sizeof line, in)) throw std::runtime_error("venue-sim printed one line");
    certificate = line;
    std::fclose(in);
    for (auto* text : {&hosts, &certificate})
      while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  }
  ~SimProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The venues of this process reach the simulator and trust its certificate.
  void trust() const {
    ::setenv("SSL_CERT_FILE", certificate.c_str(), 1);
    venues::set_host_overrides(venues::parse_host_overrides(hosts));
  }

  std::string hosts;
  std::string certificate;

 private:
  pid_t pid_ = 0;
};

}  // namespace qv::bench
