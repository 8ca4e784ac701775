#include "app/frame.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/application.hpp"
#include "core/errors.hpp"
#include "net/tests/raw_client.hpp"
#include "support/testsupport.hpp"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawResponse;

const net::HeaderList SECURITY_HEADERS{
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY)},
};

std::string error_body(std::string_view message) { return "{\"error\": \"" + std::string(message) + "\"}"; }

// An application served on a loopback port, with the placeholder pages.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<Application>(dir / "paper.sqlite3", false, Dependencies{});
    server = std::make_unique<net::LocalServer>(net::ServerOptions{}, handler_for(*app), protocol_errors());
    loop = std::thread([this] { server->serve_forever(50ms); });
    port = std::to_string(server->port());
  }
  void TearDown() override {
    server->shutdown();
    loop.join();
    server->close();
  }

  RawResponse get(const std::string& target, const std::string& host = "") {
    return test::exchange(server->port(), "GET " + target + " HTTP/1.1\r\nHost: " +
                                              (host.empty() ? "127.0.0.1:" + port : host) + "\r\n\r\n");
  }

  // A POST with the right Host, token and type unless `headers` says otherwise
  // ("-Name" drops a default header).
  std::string post_request(const std::string& target, const std::string& body, net::HeaderList headers = {}) {
    net::HeaderList all{{"Host", "127.0.0.1:" + port},
                        {"Content-Type", "application/json"},
                        {"X-Halvory-Token", app->token},
                        {"Content-Length", std::to_string(body.size())}};
    for (const auto& [name, value] : headers) {
      std::string key = name[0] == '-' ? name.substr(1) : name;
      std::erase_if(all, [&](const auto& h) { return h.first == key; });
      if (name[0] != '-') all.emplace_back(name, value);
    }
    std::string out = "POST " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : all) out += name + ": " + value + "\r\n";
    return out + "\r\n" + body;
  }

  RawResponse post(const std::string& target, const std::string& body, net::HeaderList headers = {}) {
    return test::exchange(server->port(), post_request(target, body, std::move(headers)));
  }

  test::TempDir dir;
  std::unique_ptr<Application> app;
  std::unique_ptr<net::LocalServer> server;
  std::thread loop;
  std::string port;
};

void expect_frame_headers(const RawResponse& r, const std::string& type) {
  ASSERT_TRUE(r.complete);
  ASSERT_EQ(r.headers.size(), 8u + (r.header("Content-Disposition").empty() ? 0 : 1));
  EXPECT_EQ(r.headers[0].first, "Server");
  EXPECT_EQ(r.headers[1].first, "Date");
  EXPECT_EQ(r.headers[2], std::make_pair(std::string("Content-Type"), type));
  EXPECT_EQ(r.headers[3], std::make_pair(std::string("Content-Length"), std::to_string(r.body.size())));
  for (std::size_t i = 0; i < SECURITY_HEADERS.size(); ++i) EXPECT_EQ(r.headers[4 + i], SECURITY_HEADERS[i]);
}

TEST_F(FrameTest, StaticFilesIconAndGetHostCheck) {
  for (const char* target : {"/", "/?tab=desk#x"}) {
    auto page = get(target);
    EXPECT_EQ(page.status, 200) << target;
    expect_frame_headers(page, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<meta name=\"halvory-token\" content=\"" + app->token + "\">"), std::string::npos);
    EXPECT_EQ(page.body.find("__TOKEN__"), std::string::npos);
  }
  EXPECT_NE(get("/practice/").body.find(app->token), std::string::npos);
  expect_frame_headers(get("/styles.css"), "text/css; charset=utf-8");
  expect_frame_headers(get("/vendor/react-dom.production.min.js?v=2"), "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/app.js").body.find(app->token), std::string::npos);  // only the two pages carry it

  auto events = get("/api/events.csv?x=1");
  EXPECT_EQ(events.status, 200);
  expect_frame_headers(events, "text/csv; charset=utf-8");
  EXPECT_EQ(events.headers.back(),
            std::make_pair(std::string("Content-Disposition"), std::string("attachment; filename=\"halvory-paper-events.csv\"")));
  EXPECT_EQ(events.body, "\xef\xbb\xbfid,time,bot_id,symbol,kind,side,qty,price,fee,pnl,amount,rate,estimated,reason,gap_ms\r\n");

  auto icon = get("/favicon.ico");
  EXPECT_EQ(icon.status, 204);
  EXPECT_EQ(icon.body, "");
  expect_frame_headers(icon, "image/x-icon");

  for (const char* target : {"/practice", "/index.html", "/api/nothing", "/api/state/", "/web/index.html"}) {
    auto missing = get(target);
    EXPECT_EQ(missing.status, 404) << target;
    EXPECT_EQ(missing.body, error_body(MSG_NOT_FOUND));
  }
  for (const std::string& host : std::vector<std::string>{"localhost:" + port, "127.0.0.1", "127.0.0.1:1",
                                                         "127.0.0.1:" + port + "0", "[::1]:" + port}) {
    auto refused = get("/", host);
    EXPECT_EQ(refused.status, 403) << host;
    expect_frame_headers(refused, "application/json; charset=utf-8");
    EXPECT_EQ(refused.body, error_body(MSG_GET_HOST));
  }
  EXPECT_EQ(test::exchange(server->port(), "GET / HTTP/1.0\r\n\r\n").status, 403);  // no Host at all
  EXPECT_EQ(test::exchange(server->port(), "PUT / HTTP/1.0\r\n\r\n").status, 501);
}

TEST_F(FrameTest, GetFailureEndsTheExchangeWithoutAnswer) {
  test::TempDir web;
  std::ofstream(web / "index.html") << "only the page";
  app->web_dir = web.path();
  EXPECT_EQ(get("/").body, "only the page");
  RawConnection c(server->port());
  c.send("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
  EXPECT_EQ(c.read_all(), "");
  EXPECT_EQ(get("/").status, 200);  // the server goes on
}

TEST_F(FrameTest, PostChecksInOrder) {
  const std::string big(20000 - 10, 'x');
  const std::string big_body = "{\"a\": \"" + big + "\"}";
  ASSERT_EQ(big_body.size(), 19999u);
  struct Case {
    std::string name;
    std::string target;
    std::string body;
    net::HeaderList headers;
    int status;           // 0: anything but a refusal of the checks (the route answers)
    std::string message;  // empty: the route's own answer
  };
  const std::string evil = "http://evil.example";
  const std::string MARKET = "Неподдерживаемая торговая пара.";  // the route's own refusal of a missing symbol
  const std::vector<Case> cases{
      {"reaches the route", "/api/market", "{}", {}, 400, MARKET},
      {"length not an integer", "/api/desk/config", "{}", {{"Content-Length", "2x"}}, 400, std::string(MSG_BAD_REQUEST)},
      {"empty body", "/api/desk/config", "", {}, 413, std::string(MSG_SIZE)},
      {"absent length", "/api/desk/config", "", {{"-Content-Length", ""}}, 413, std::string(MSG_SIZE)},
      {"one byte", "/api/desk/config", "1", {}, 413, std::string(MSG_SIZE)},
      {"negative length", "/api/desk/config", "", {{"Content-Length", "-5"}}, 413, std::string(MSG_SIZE)},
      {"20,000 bytes on restore", "/api/desk/backup-restore", big_body, {}, 0, ""},
      {"20,000 bytes on preview", "/api/desk/backup-preview", big_body, {}, 0, ""},
      {"20,000 bytes elsewhere", "/api/desk/config", big_body, {}, 413, std::string(MSG_SIZE)},
      {"restore with a query", "/api/desk/backup-restore?x=1", big_body, {}, 413, std::string(MSG_SIZE)},
      {"size before host", "/api/market", "", {{"Host", "localhost:" + port}}, 413, std::string(MSG_SIZE)},
      {"host localhost", "/api/market", "{}", {{"Host", "localhost:" + port}}, 403, std::string(MSG_POST_HOST)},
      {"host before token", "/api/market", "{}", {{"Host", "x"}, {"X-Halvory-Token", "no"}}, 403, std::string(MSG_POST_HOST)},
      {"foreign origin", "/api/market", "{}", {{"Origin", evil}}, 403, std::string(MSG_REFUSED)},
      {"null origin", "/api/market", "{}", {{"Origin", "null"}}, 403, std::string(MSG_REFUSED)},
      {"own origin", "/api/market", "{}", {{"Origin", "http://127.0.0.1:" + port}}, 400, MARKET},
      {"wrong token", "/api/market", "{}", {{"X-Halvory-Token", (app->token[0] == 'A' ? "B" : "A") + app->token.substr(1)}}, 403, std::string(MSG_REFUSED)},
      {"token prefix", "/api/market", "{}", {{"X-Halvory-Token", app->token.substr(0, 42)}}, 403, std::string(MSG_REFUSED)},
      {"non-ASCII token", "/api/market", "{}", {{"X-Halvory-Token", app->token.substr(0, 41) + "\xc3\xa9"}}, 403,
       std::string(MSG_REFUSED)},
      {"absent token", "/api/market", "{}", {{"-X-Halvory-Token", ""}}, 403, std::string(MSG_REFUSED)},
      {"token before type", "/api/market", "{}", {{"X-Halvory-Token", ""}, {"Content-Type", "text/plain"}}, 403,
       std::string(MSG_REFUSED)},
      {"type with charset", "/api/market", "{}", {{"Content-Type", "application/json; charset=utf-8"}}, 400, MARKET},
      {"type in capitals", "/api/market", "{}", {{"Content-Type", "Application/JSON"}}, 415, std::string(MSG_NOT_JSON)},
      {"type text/plain", "/api/market", "{}", {{"Content-Type", "text/plain"}}, 415, std::string(MSG_NOT_JSON)},
      {"type with blank", "/api/market", "{}", {{"Content-Type", "application/json ; x"}}, 415, std::string(MSG_NOT_JSON)},
      {"type absent", "/api/market", "{}", {{"-Content-Type", ""}}, 415, std::string(MSG_NOT_JSON)},
      {"array", "/api/market", "[1, 2]", {}, 400, std::string(MSG_NOT_OBJECT)},
      {"NaN literal parses", "/api/market", "{\"amount\": NaN}", {}, 400, MARKET},
      {"NaN in a decimal field", "/api/balance", "{\"amount\": NaN}", {}, 400, "Число вне допустимого диапазона."},
      {"byte-order mark", "/api/market", "\xef\xbb\xbf{}", {}, 400, MARKET},
      {"unknown desk action", "/api/desk/nothing", "{}", {}, 404, std::string(MSG_NOT_FOUND)},
      {"GET-only path", "/api/desk/journal.csv", "{}", {}, 404, std::string(MSG_NOT_FOUND)},
      {"unknown path", "/api/nothing", "{}", {}, 404, std::string(MSG_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    auto r = post(c.target, c.body, c.headers);
    if (c.status == 0) {
      EXPECT_TRUE(r.status != 413 && r.status != 403 && r.status != 415) << c.name << " " << r.status;
    } else {
      EXPECT_EQ(r.status, c.status) << c.name;
      EXPECT_EQ(r.body, error_body(c.message)) << c.name;
    }
    expect_frame_headers(r, "application/json; charset=utf-8");
  }
  // A body that is not JSON: 400 with the reader's own description.
  auto bad = post("/api/market", "{\"a\": }");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.rfind("{\"error\": \"", 0), 0u);
  EXPECT_NE(bad.body, error_body(MSG_BAD_REQUEST));
}

TEST_F(FrameTest, ClientThatStopsSendingIsCutOffWhileOthersAreServed) {
  RawConnection idle(server->port());  // connects and says nothing
  RawConnection slow(server->port());
  std::string partial = post_request("/api/desk/config", std::string(10, ' '));
  slow.send(partial.substr(0, partial.size() - 8));  // the head and two of ten body bytes
  RawConnection short_body(server->port());
  short_body.send(partial.substr(0, partial.size() - 8));
  short_body.finish_sending();  // ends the stream before the announced length
  auto started = std::chrono::steady_clock::now();

  EXPECT_EQ(get("/").status, 200);  // served while the other two wait
  auto incomplete = test::parse_response(short_body.read_all());
  EXPECT_EQ(incomplete.status, 400);
  EXPECT_EQ(incomplete.body, error_body(MSG_INCOMPLETE));

  auto cut = test::parse_response(slow.read_all());
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(cut.body, error_body(MSG_BAD_REQUEST));
  EXPECT_GE(waited, 4500ms);
  EXPECT_TRUE(idle.closed_within(3s));
}

TEST_F(FrameTest, SocketlessDriveRunsTheSameChecks) {
  RecordingWriter out;
  const net::HeaderList headers{{"Host", "127.0.0.1:0"},
                                {"Content-Type", "application/json"},
                                {"Content-Length", "2"},
                                {"X-Halvory-Token", app->token}};
  drive(*app, {"POST", "/api/market", headers, "{}"}, out);
  drive(*app, {"POST", "/api/market", {headers[0], headers[1], {"Content-Length", "2"}, {"X-Halvory-Token", "x"}}, "{}"},
        out);
  drive(*app, {"POST", "/api/market", {headers[0], headers[1], {"Content-Length", "0"}, headers[3]}, ""}, out);
  drive(*app, {"GET", "/favicon.ico", {{"Host", "127.0.0.1:0"}}, ""}, out);
  ASSERT_EQ(out.replies.size(), 4u);
  EXPECT_EQ(out.replies[0].status, 400);
  EXPECT_EQ(body_bytes(out.replies[0]), error_body("Неподдерживаемая торговая пара."));
  EXPECT_EQ(out.replies[1].status, 403);
  EXPECT_EQ(out.replies[2].status, 413);
  EXPECT_EQ(out.replies[3].status, 204);
  EXPECT_EQ(body_bytes(out.replies[1]), error_body(MSG_REFUSED));

  // A GET failure the index does not map reaches the caller.
  app->web_dir = dir.path();
  EXPECT_THROW(drive(*app, {"GET", "/", {{"Host", "127.0.0.1:0"}}, ""}, out), std::exception);
}

TEST(FrameMapping, FailuresBecomeStatuses) {
  struct Case {
    std::function<Reply()> run;
    int status;
    std::string body;
  };
  Json nan_reply = Json::object();
  nan_reply["x"] = std::nan("");
  const std::vector<Case> cases{
      {[] { return Reply::object(Json{{"ok", "да"}}); }, 200, "{\"ok\": \"да\"}"},
      {[]() -> Reply { throw UserError("Бот не найден."); }, 400, error_body("Бот не найден.")},
      {[]() -> Reply { throw ParameterError("missing field id"); }, 400, error_body(MSG_PARAMETERS)},
      {[]() -> Reply { throw ArithmeticError("overflow"); }, 500, error_body(MSG_INTERNAL)},
      {[]() -> Reply { throw 42; }, 500, error_body(MSG_INTERNAL)},
      {[nan_reply] { return Reply::object(nan_reply); }, 500, error_body(MSG_INTERNAL)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Reply r = map_failures(cases[i].run);
    EXPECT_EQ(r.status, cases[i].status) << i;
    EXPECT_EQ(body_bytes(r), cases[i].body) << i;
  }
}

TEST(EventsCsv, ColumnsCellsAndOrder) {
  const std::string bom = "\xef\xbb\xbf";
  const std::string header = "id,time,bot_id,symbol,kind,side,qty,price,fee,pnl,amount,rate,estimated,reason,gap_ms\r\n";
  EXPECT_EQ(events_csv(Json::array()), bom + header);
  Json events = Json::parse(R"([
    {"id": 7, "time": 1700000000000, "bot_id": "b1", "symbol": "BTCUSDT", "kind": "fill", "side": "buy",
     "qty": "0.010", "price": "65000.5", "fee": "0.3575", "pnl": null, "estimated": false, "extra": "ignored"},
    {"kind": "gap", "reason": "a \"quoted\", reason", "gap_ms": 45000, "estimated": true, "id": 8}
  ])");
  EXPECT_EQ(events_csv(events), bom + header +
                                    "7,1700000000000,b1,BTCUSDT,fill,buy,0.010,65000.5,0.3575,,,,False,,\r\n"
                                    "8,,,,gap,,,,,,,,True,\"a \"\"quoted\"\", reason\",45000\r\n");
}

}  // namespace
}  // namespace qv::app
