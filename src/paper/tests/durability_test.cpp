// A process killed while it feeds quotes leaves a whole document behind, with
// every step it had confirmed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paper/engine.hpp"
#include "paper_support.hpp"

namespace qv::paper {
namespace {

using test::make_quote;
using test::QuoteSpec;

[[noreturn]] void feed_forever(const std::filesystem::path& path, int ack_fd) {
  try {
    Store store(path);
    Engine engine(store);
    QuoteSpec s;
    s.symbol = "SOLUSDT";
    s.tick = "0.01";
    s.qty_step = "0.001";
    s.mark = "105";
    s.time = now_ms();
    engine.feed(make_quote(s));
    engine.create(Json{{"symbol", "SOLUSDT"}, {"strategy", "grid"}, {"side", "long"}, {"budget", 1000},
                       {"leverage", 1}, {"stop_pct", 50}, {"lower", 100}, {"upper", 110}, {"levels", 5},
                       {"fee_bps", 0}, {"slippage_bps", 0}});
    const char* path_of_prices[] = {"101", "104", "107", "103", "101.5", "109"};
    for (std::int64_t i = 0;; ++i) {
      s.mark = path_of_prices[i % 6];
      s.time = std::max(now_ms(), s.time + 1);
      engine.feed(make_quote(s));
      // Only a step that returned counts as confirmed.
      if (::write(ack_fd, &s.time, sizeof s.time) != sizeof s.time) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
}

TEST(PaperDurability, KilledWhileFeedingLeavesEveryConfirmedStep) {
  qv::test::TempDir dir;
  auto path = dir / "paper.sqlite3";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    feed_forever(path, fds[1]);
  }
  ::close(fds[1]);
  std::int64_t last = 0;
  int confirmed = 0;
  while (confirmed < 150 && ::read(fds[0], &last, sizeof last) == sizeof last) ++confirmed;
  ::kill(child, SIGKILL);
  std::int64_t more = 0;
  while (::read(fds[0], &more, sizeof more) == sizeof more) last = more;  // confirmed before the kill
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the feeder stopped by itself: " << status;
  ASSERT_GE(confirmed, 150);

  Store store(path);  // the lock died with the process
  Json saved = store.load();
  ASSERT_TRUE(saved.is_object());
  EXPECT_GE(saved["quotes"]["SOLUSDT"]["time"].get<std::int64_t>(), last);
  EXPECT_EQ(saved["events"].size(), saved["sequence"].get<std::size_t>());
  EXPECT_GT(saved["events"].size(), 10u);

  test::ManualClock clock(now_ms());
  Engine engine(store, clock);
  Json bot = engine.snapshot()["bots"][0];
  EXPECT_EQ(bot["status"], "paused");
  EXPECT_EQ(bot["incomplete"], true);
  EXPECT_EQ(bot["reason"], "После перезапуска: проверьте позицию и возобновите входы вручную.");
}

}  // namespace
}  // namespace qv::paper
