// The venue-sim program: one command, the hosts line and the certificate path
// on its first two output lines, served until it is told to stop.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.hpp"
#include "net/https_client.hpp"
#include "support/testsupport.hpp"
#include "venues/public_spot.hpp"
#include "venues/registry.hpp"

extern char** environ;

namespace qv::venues {
namespace {

TEST(VenueSimProgram, PrintsHostsAndCertificateThenServes) {
  qv::test::TempDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = QV_VENUE_SIM;
  const std::string folder = dir.path().string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--dir"), const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  FILE* lines = ::fdopen(out[0], "r");
  char buf[4096];
  ASSERT_NE(std::fgets(buf, sizeof buf, lines), nullptr);
  const std::string hosts = std::string(buf).substr(0, std::string(buf).find('\n'));
  ASSERT_NE(std::fgets(buf, sizeof buf, lines), nullptr);
  const std::string cert = std::string(buf).substr(0, std::string(buf).find('\n'));

  const auto overrides = parse_host_overrides(hosts);
  EXPECT_EQ(overrides.size(), 14u);  // nine venues, binance-futures and the four streams
  EXPECT_TRUE(overrides.at("okx").starts_with("https://127.0.0.1:"));
  EXPECT_TRUE(overrides.at("okx-stream").ends_with("/okx-stream"));
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  set_host_overrides(overrides);
  {
    net::HttpsClient client;
    PublicSpot okx("okx", client);
    EXPECT_FALSE(okx.tickers().quotes.empty());
  }
  set_host_overrides({});
  ::unsetenv("SSL_CERT_FILE");

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::fclose(lines);
}

}  // namespace
}  // namespace qv::venues
