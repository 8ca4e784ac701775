#pragma once
// The console entry point: the application on 127.0.0.1 in a terminal window.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::app {

struct ConsoleOptions {
  unsigned short port = 8875;
  std::optional<std::filesystem::path> db;  // default: data/terminal under the project root
  bool demo = false;
  bool open = false;
};

// The usage text with the program description and the options' help.
std::string console_usage(const std::string& program);

// Parses the arguments after the program name. Throws std::invalid_argument with
// a Russian message for a bad command line; returns nullopt for --help.
std::optional<ConsoleOptions> parse_console_args(const std::vector<std::string>& args);

// The whole program; returns the exit status.
int console_main(int argc, char** argv);

}  // namespace qv::app
