// venue-sim: the local venue simulator. Prints the HALVORY_VENUE_HOSTS value on
// its first line and the certificate to trust (SSL_CERT_FILE) on its second,
// then serves until it is stopped.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "venue-sim/sim.hpp"

namespace {

void usage() {
  std::cerr << "venue-sim [--https-port N] [--http-port N] [--dir DIR] [--symbols N] [--seed N] [--plain]\n"
               "          [--latency-ms N]\n"
               "          [--fault venue:endpoint:kind[:value]]...\n"
               "  endpoint: catalog, tickers, book or *; kind: an HTTP status (429, 451, 500, ...), malformed,\n"
               "  slow (value: ms), oversized, envelope, other-book, stale, crossed, empty, inactive\n"
               "The book streams' faults are set while it runs: /_sim/stream-fault?stream=KEY&kind=KIND with\n"
               "  drop, down, stall, delta-first, restart, other or crossed; /_sim/stream-clear removes them\n";
}

}  // namespace

int main(int argc, char** argv) {
  qv::sim::Options options;
  bool plain = false;
  std::vector<std::tuple<std::string, std::string, qv::sim::Fault>> faults;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg);
        return argv[++i];
      };
      if (arg == "--https-port") {
        options.https_port = std::stoi(value());
      } else if (arg == "--http-port") {
        options.http_port = std::stoi(value());
      } else if (arg == "--dir") {
        options.dir = value();
      } else if (arg == "--symbols") {
        options.symbols = std::stoi(value());
      } else if (arg == "--seed") {
        options.seed = std::stoull(value());
      } else if (arg == "--latency-ms") {
        options.latency_ms = std::stoi(value());
        if (options.latency_ms < 0 || options.latency_ms > 60'000) throw std::invalid_argument(arg);
      } else if (arg == "--plain") {
        plain = true;
      } else if (arg == "--fault") {
        std::string venue, endpoint;
        qv::sim::Fault fault;
        if (!qv::sim::parse_fault(value(), venue, endpoint, fault)) throw std::invalid_argument(arg);
        faults.emplace_back(venue, endpoint, fault);
      } else {
        usage();
        return arg == "--help" ? 0 : 2;
      }
    }
  } catch (const std::exception&) {
    usage();
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started below inherits the mask

  try {
    qv::sim::Simulator sim(options);
    for (const auto& [venue, endpoint, fault] : faults) sim.set_fault(venue, endpoint, fault);
    std::cout << sim.hosts_line(!plain) << "\n" << sim.certificate().string() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    sim.stop();
  } catch (const std::exception& e) {
    std::cerr << "venue-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
