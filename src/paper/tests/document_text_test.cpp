// The saved text with reused event texts equals a whole serialisation, byte for byte.
#include <sqlite3.h>

#include "paper/document_text.hpp"
#include "paper/engine.hpp"
#include "paper_support.hpp"

namespace qv::paper {
namespace {

Json event(std::int64_t id, const std::string& kind) {
  return Json{{"id", id}, {"bot_id", "0123456789ab"}, {"kind", kind}, {"price", "60012.1"}};
}

TEST(PaperDocumentText, ReusedEventTextEqualsWholeSerialisation) {
  DocumentText text;
  Json doc{{"version", 1}, {"bots", Json::array()}, {"events", Json::array()}, {"sequence", 0}};
  EXPECT_EQ(text.write(doc, 0), write_json(doc));  // empty log

  // The log grows and earlier events settle; the fields around it change each time.
  const char* kinds[] = {"entry", "exit", "пауза \"ручная\"\n", "funding"};
  for (std::int64_t i = 1; i <= 12; ++i) {
    const std::size_t settled = doc["events"].size();
    doc["events"].push_back(event(i, kinds[i % 4]));
    if (i % 3 == 0) doc["events"].push_back(event(100 + i, "data_gap"));
    doc["sequence"] = i;
    doc["bots"].push_back(Json{{"id", std::to_string(i)}, {"realized", "1.50"}});
    ASSERT_EQ(text.write(doc, settled), write_json(doc)) << "step " << i;
  }
  EXPECT_GT(text.kept_events(), 0u);

  // A failed save's events are cut back and others take their places.
  const std::size_t settled = doc["events"].size();
  doc["events"].push_back(event(900, "pause"));
  ASSERT_EQ(text.write(doc, settled), write_json(doc));
  doc["events"].erase(doc["events"].size() - 1);
  doc["events"].push_back(event(900, "resume"));
  EXPECT_EQ(text.write(doc, settled), write_json(doc));

  // A shorter log than the kept one starts over; so does a document without a log.
  Json other{{"events", Json::array({event(1, "created")})}, {"version", 1}};
  EXPECT_EQ(text.write(other, 1), write_json(other));
  EXPECT_EQ(text.kept_events(), 1u);
  const Json no_log{{"version", 1}, {"events", "none"}};
  EXPECT_EQ(text.write(no_log, 0), write_json(no_log));
  EXPECT_EQ(text.kept_events(), 0u);
}

std::string stored_row(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT payload FROM state WHERE id = 1", -1, &stmt, nullptr);
  std::string row = sqlite3_step(stmt) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "";
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return row;
}

// Through the engine: steps, commands and a failed save (whose events are given
// back and replaced) leave on disk the whole serialisation of the document in memory.
TEST(PaperDocumentText, EngineStoresWholeSerialisation) {
  test::Bench b;
  const auto path = b.dir / "paper.sqlite3";
  b.feed({});
  const std::string id = b.engine.create(Json{{"symbol", "BTCUSDT"}, {"strategy", "grid"}, {"side", "long"},
                                              {"budget", 500}, {"leverage", 2}, {"stop_pct", 10},
                                              {"lower", 57000}, {"upper", 63000}});
  const char* marks[] = {"59000", "60500", "58000", "61500", "57500", "62000"};
  for (int i = 0; i < 12; ++i) {
    b.clock.advance(1000);
    test::QuoteSpec q;
    q.mark = marks[i % 6];
    b.feed(q);
    if (i == 5) {
      b.store.fail_next = true;
      EXPECT_THROW(b.engine.control(id, "pause"), std::runtime_error);
      b.clock.advance(1);  // the retry's event differs from the given-back one
      b.engine.control(id, "pause");
      b.engine.control(id, "resume");
    }
    const std::string row = stored_row(path);
    const Json stored = parse_json(row);
    ASSERT_EQ(row, write_json(stored)) << "step " << i;
    ASSERT_EQ(stored["events"], b.events()) << "step " << i;  // the log in memory, not a stale text
  }
  EXPECT_GT(b.events().size(), 10u);
}

}  // namespace
}  // namespace qv::paper
