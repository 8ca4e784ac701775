// The WebKitGTK window itself; needs a display (the desktop_window test runs
// it under Xvfb), skipped without one.
#ifdef QV_HAVE_GTK
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/runtime.hpp"
#include "shells/window.hpp"
#include "support/testsupport.hpp"

namespace qv::shells {
namespace {

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

TEST(DesktopWindow, EvaluatesScriptsAndSavesDownloadsInTheDownloadFolder) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  qv::test::TempDir dir;
  app::Runtime runtime(dir.path(), true, 0, "linux");
  WindowSpec spec;
  spec.title = "Quorvantis · рабочее место";
  spec.url = runtime.url + "/#overview";
  spec.storage = dir / "webview";
  spec.downloads = dir / "downloads";
  auto window = make_window(spec);

  std::atomic<bool> loaded{false};
  window->on_loaded([&] { loaded = true; });
  std::optional<Json> answer;
  const auto csv = dir / "downloads" / "halvory-spot-observations.csv";
  const auto second = dir / "downloads" / "halvory-spot-observations (1).csv";
  std::thread driver([&] {
    if (wait_until([&] { return loaded.load(); }, std::chrono::seconds(30))) {
      answer = window->evaluate("({sum: 1 + 2, title: document.title})");
      // The interface's CSV links: an anchor with a download name.
      const std::string click =
          "(() => { const a = document.createElement('a'); a.href = '/api/spot/history.csv';"
          " a.download = 'halvory-spot-observations.csv'; document.body.appendChild(a); a.click(); return true; })()";
      window->evaluate(click);
      wait_until([&] { return std::filesystem::exists(csv); }, std::chrono::seconds(20));
      window->evaluate(click);
      wait_until([&] { return std::filesystem::exists(second); }, std::chrono::seconds(20));
    }
    window->destroy();
  });
  window->run();
  driver.join();
  EXPECT_TRUE(window->closed());
  EXPECT_FALSE(window->evaluate("1").has_value());  // gone: no answer, no wait
  EXPECT_FALSE(window->present());

  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["sum"], 3);
  EXPECT_EQ((*answer)["title"], "Quorvantis · рабочее место");
  ASSERT_TRUE(std::filesystem::exists(csv));
  EXPECT_NE(qv::test::read_file(csv).find("identity_verified"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(second));  // an existing download is never overwritten
}

}  // namespace
}  // namespace qv::shells
#endif
