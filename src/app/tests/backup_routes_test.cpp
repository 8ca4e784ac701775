// The personal backup through the HTTP routes: download, preview, restore and the safety copy.
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/frame.hpp"
#include "app/tests/route_support.hpp"
#include "backup/backup.hpp"
#include "desk/desk.hpp"
#include "support/positions.hpp"

namespace qv::app {
namespace {

using qv::test::Answer;
using qv::test::call;

class BackupRoutes : public qv::test::SimulatedVenues {
 protected:
  static void add_position(Application& app, const std::string& id) {
    app.desk->store().insert_position(qv::test::spot_position(id, 1'700'000'000'000));
  }
};

TEST_F(BackupRoutes, DownloadPreviewRestoreAndTheSafetyCopy) {
  Application app(dir / "demo.sqlite3", true, {});
  EXPECT_EQ(call(app, "GET", "/api/desk/backup-status").body["safety_available"], false);
  Answer none = call(app, "GET", "/api/desk/safety.json");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body["error"], "Страховочная копия появится после первого восстановления.");

  add_position(app, std::string(32, '1'));
  app.desk->event(desk::DeskEvent{0, 0, "connection", "Связь", "проверка", std::nullopt});
  const std::size_t events = call(app, "GET", "/api/desk").body["events"].size();

  Answer file = call(app, "GET", "/api/desk/backup.json");
  ASSERT_EQ(file.status, 200) << file.raw;
  const std::string before = backup::fingerprint(file.body["data"]);

  // A file with an empty journal replaces the stored one after a preview.
  Json empty = file.body;
  empty["data"]["positions"] = Json::array();
  Answer seen = call(app, "POST", "/api/desk/backup-preview", {{"text", write_json(empty)}});
  ASSERT_EQ(seen.status, 200) << seen.raw;
  EXPECT_EQ(seen.body["expected"], before);
  EXPECT_EQ(seen.body["current_positions"], 1);
  Answer done = call(app, "POST", "/api/desk/backup-restore",
                     {{"text", write_json(empty)}, {"confirm", true}, {"expected", seen.body["expected"]}});
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.body["positions"], 0);
  EXPECT_TRUE(call(app, "GET", "/api/desk").body["positions"].empty());
  EXPECT_EQ(call(app, "GET", "/api/desk").body["events"].size(), events);

  EXPECT_EQ(call(app, "GET", "/api/desk/backup-status").body["safety_available"], true);
  Answer safety = call(app, "GET", "/api/desk/safety.json");
  ASSERT_EQ(safety.status, 200) << safety.raw;
  EXPECT_EQ(backup::fingerprint(safety.body["data"]), before);

  // The downloaded file, sent back as downloaded, restores the first state.
  Answer again = call(app, "POST", "/api/desk/backup-preview", {{"text", file.raw}});
  ASSERT_EQ(again.status, 200) << again.raw;
  Answer back = call(app, "POST", "/api/desk/backup-restore",
                     {{"text", file.raw}, {"confirm", true}, {"expected", again.body["expected"]}});
  ASSERT_EQ(back.status, 200) << back.raw;
  EXPECT_EQ(backup::fingerprint(call(app, "GET", "/api/desk/backup.json").body["data"]), before);

  // A journal change after the preview makes the restore refuse.
  Answer third = call(app, "POST", "/api/desk/backup-preview", {{"text", write_json(empty)}});
  add_position(app, std::string(32, '2'));
  Answer stale = call(app, "POST", "/api/desk/backup-restore",
                      {{"text", write_json(empty)}, {"confirm", true}, {"expected", third.body["expected"]}});
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(stale.body["error"], "Данные изменились после проверки. Выберите и проверьте копию ещё раз.");
  EXPECT_EQ(call(app, "GET", "/api/desk").body["positions"].size(), 2u);
}

}  // namespace
}  // namespace qv::app
