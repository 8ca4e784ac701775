#pragma once
// Runs a Python reference beside a benchmark and reads what it prints.
#include <cstdio>
#include <stdexcept>
#include <string>

namespace qv::bench {

// The whole standard output of `python3 bench/<script> <args>`.
inline std::string run_reference(const std::string& script, const std::string& args) {
  const std::string command = "python3 " + std::string(QV_BENCH_DIR) + "/" + script + " " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  return out;
}

}  // namespace qv::bench
