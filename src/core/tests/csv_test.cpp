#include <gtest/gtest.h>

#include "core/csv.hpp"

namespace qv {
namespace {

TEST(CsvWriter, DialectAndCells) {
  CsvWriter w;
  EXPECT_EQ(w.text(), "\xEF\xBB\xBF");
  w.row(std::vector<std::string>{"id", "note"});
  w.row({Json(7), Json(nullptr), Json(true), Json(false), Json("a,b"), Json("say \"hi\""),
         Json("line\nbreak"), Json("cr\r"), Json("Цена"), Json(0.5), Json("1.50"), Json(""),
         Json::object({{"bybit", "10"}})});
  w.row({"plain", "x y"});
  EXPECT_EQ(w.take(),
            "\xEF\xBB\xBFid,note\r\n"
            "7,,True,False,\"a,b\",\"say \"\"hi\"\"\",\"line\nbreak\",\"cr\r\",Цена,0.5,1.50,,"
            "\"{\"\"bybit\"\": \"\"10\"\"}\"\r\n"
            "plain,x y\r\n");
}

}  // namespace
}  // namespace qv
