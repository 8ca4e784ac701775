#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "port/socket.hpp"
#include "port/system.hpp"

using namespace std::chrono_literals;

TEST(PortSocket, ShutdownReadWakesAWaitingReceive) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(qv::port::send_all(pair[1], "ab", 1s));
  char buf[8];
  EXPECT_EQ(qv::port::receive(pair[0], buf, sizeof buf, std::chrono::steady_clock::now() + 1s), 2);
  EXPECT_EQ(qv::port::receive(pair[0], buf, sizeof buf, std::chrono::steady_clock::now() + 10ms), -1);  // time-out

  long got = -2;
  std::thread reader([&] { got = qv::port::receive(pair[0], buf, sizeof buf, std::chrono::steady_clock::now() + 60s); });
  std::this_thread::sleep_for(20ms);
  qv::port::shutdown_read(pair[0]);
  reader.join();
  EXPECT_EQ(got, 0);  // the end of the stream, long before the deadline
  qv::port::close_socket(pair[0]);
  qv::port::shutdown_write(pair[1]);
  qv::port::close_socket(pair[1]);
}

TEST(PortSystem, TimeProgramAndFolders) {
  const std::tm tm = qv::port::utc_time(86'400 * 365 + 3'661);
  EXPECT_EQ(tm.tm_year, 71);
  EXPECT_EQ(tm.tm_hour, 1);
  EXPECT_EQ(tm.tm_min, 1);
  const auto exe = qv::port::executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "port_tests");
  EXPECT_FALSE(qv::port::spawn_detached("no-such-program-here", {}));
  EXPECT_TRUE(qv::port::spawn_detached("true", {"x"}));
}
