// Two installations in one process, linked over loopback.
#include <gtest/gtest.h>

#include <thread>

#include "core/crypto.hpp"
#include "net/tests/raw_client.hpp"
#include "sync/tests/lan_support.hpp"

namespace qv::sync {
namespace {

using namespace qv::sync::test;

class Lan : public ::testing::Test {
 protected:
  NetworksOverride loopback{"127.0.0.0/8"};
  Installation host, client;
  std::string code;
  unsigned short port = 0;

  void start_host() {
    const Json status = host_on_loopback(host.sync);
    code = status["code"];
    port = status["port"];
  }
  Json link() { return client.sync.connect("127.0.0.1", port, code); }
  std::int64_t host_seconds() { return host.clock.wall_ms() / 1000; }
  qv::test::RawResponse send(const std::string& raw) { return qv::test::exchange(port, raw); }
};

// The code as a person types it from the screen: upper case, in groups.
std::string typed(const std::string& code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); i += 4) {
    if (i > 0) out += (i % 8 == 0) ? " - " : "-";
    for (char c : code.substr(i, 4)) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

TEST_F(Lan, LinksWithTheTypedCodeAndRefusesBadInputWithoutChange) {
  start_host();
  Json status = host.sync.status();
  EXPECT_EQ(status["hosting"], true);
  EXPECT_EQ(status["address"], "127.0.0.1");
  EXPECT_TRUE(is_lower_hex(code, 32));
  EXPECT_EQ(status["linked"], false);

  const std::string other_code = code == std::string(32, 'a') ? std::string(32, 'b') : std::string(32, 'a');
  const std::vector<std::tuple<Json, Json, Json, std::string_view>> refused = {
      {"127.0.0.1", port, code.substr(0, 31), MSG_SYNC_CODE},
      {"127.0.0.1", port, code.substr(0, 31) + "g", MSG_SYNC_CODE},
      {"127.0.0.1", std::to_string(port), code, MSG_SYNC_CONNECT_PARAMS},
      {"127.0.0.1", 80, code, MSG_SYNC_CONNECT_PARAMS},
      {"127.0.0.1", true, code, MSG_SYNC_CONNECT_PARAMS},
      {"127.0.0.1", port, 5, MSG_SYNC_CONNECT_PARAMS},
      {"8.8.8.8", port, code, MSG_ADDRESS},  // refused before any request
      {"127.0.0.1", port, other_code, MSG_NOT_CONFIRMED},
  };
  for (const auto& [address, p, c, message] : refused) {
    EXPECT_EQ(user_error([&] { client.sync.connect(address, p, c); }), message) << c.dump() << " " << p.dump();
    EXPECT_FALSE(client.sync.linked());
    EXPECT_EQ(client.sync.status()["error"], "");
  }

  client.scanner.set_enabled(true);
  status = client.sync.connect("127.0.0.1", port, typed(code));
  EXPECT_EQ(status["linked"], true);
  EXPECT_EQ(status["peer"], "127.0.0.1");
  EXPECT_EQ(status["last_ok"], client.clock.wall_ms());
  EXPECT_EQ(status["error"], "");
  EXPECT_EQ(client.scanner.snapshot()["enabled"], false);  // linking switches local scans off
  EXPECT_EQ(user_error([&] { client.sync.host("127.0.0.1", free_port()); }), MSG_SYNC_LINKED);

  host.scanner.run();
  client.sync.poll_once();
  const Json snap = client.sync.snapshot();
  ASSERT_EQ(snap["rows"].size(), 1u);
  EXPECT_EQ(snap["rows"], host.scanner.snapshot()["rows"]);
  EXPECT_EQ(snap["sync"], (Json{{"peer", "127.0.0.1"}, {"last_ok", client.clock.wall_ms()}, {"error", ""}, {"offline", false}}));
  EXPECT_TRUE(client.scanner.snapshot()["rows"].empty());
}

TEST_F(Lan, ConnectStopsOwnHostingOnlyAfterTheHostIsVerified) {
  start_host();
  host_on_loopback(client.sync);
  EXPECT_FALSE(user_error([&] { client.sync.connect("127.0.0.1", port, std::string(32, '0')); }).empty());
  EXPECT_TRUE(client.sync.hosting());
  link();
  EXPECT_FALSE(client.sync.hosting());
  EXPECT_EQ(client.sync.status()["code"], "");
}

TEST_F(Lan, ClocksMoreThanAMinuteApartAreRefused) {
  start_host();
  const std::int64_t base = client.clock.wall_ms();
  for (const auto& [offset, accepted] : std::vector<std::pair<std::int64_t, bool>>{
           {-61'000, false}, {-60'000, true}, {60'000, true}, {61'000, false}}) {
    host.clock.set(base + offset);
    if (accepted) {
      EXPECT_EQ(link()["linked"], true) << offset;
      client.sync.disconnect();
    } else {
      EXPECT_EQ(user_error([&] { link(); }), MSG_NOT_CONFIRMED) << offset;
    }
  }
}

TEST_F(Lan, HostAnswersSignedRequestsOnceAndOthersWithABare403) {
  start_host();
  const std::string nonce = random_hex(16);
  const std::string request = signed_request(code, "GET", "/sync/state", "", host_seconds(), nonce);
  auto first = send(request);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("X-Halvory-Signature"), signature(code, {nonce, "200", first.body}));
  EXPECT_EQ(first.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(first.header("Cache-Control"), "no-store");
  EXPECT_EQ(first.header("Content-Length"), std::to_string(first.body.size()));
  EXPECT_EQ(parse_json(first.body)["protocol"], 4);

  auto replay = send(request);  // byte for byte
  EXPECT_EQ(replay.status, 403);
  EXPECT_EQ(replay.body, "");
  EXPECT_EQ(replay.header("X-Halvory-Signature"), "");
  EXPECT_EQ(replay.header("Content-Length"), "0");

  // Authentic but without the protocol header: 409, still signed.
  const std::string n409 = random_hex(16);
  auto old = send(signed_request(code, "GET", "/sync/state", "", host_seconds(), n409, false));
  EXPECT_EQ(old.status, 409);
  EXPECT_EQ(old.body, packed(Json{{"error", std::string(MSG_UPDATE)}}));
  EXPECT_EQ(old.header("X-Halvory-Signature"), signature(code, {n409, "409", old.body}));

  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  const std::vector<Case> routed = {
      {"GET", "/sync/desk/detail", "", 404, "Не найдено."},
      {"GET", "/sync/desk", "", 404, "Не найдено."},  // no desk attached
      {"POST", "/sync/state", "{}", 404, "Не найдено."},
      {"GET", "/sync/state?x=1", "", 404, "Не найдено."},
      {"DELETE", "/sync/state", "", 404, "Не найдено."},
      {"POST", "/sync/config", "[1]", 400, std::string(MSG_HOST_REFUSED)},
      {"POST", "/sync/config", "{\"budget\":\"5\"}", 400, std::string(MSG_HOST_REFUSED)},
      {"POST", "/sync/verify", "{\"id\":\"none\"}", 400, std::string(MSG_HOST_REFUSED)},
      {"POST", "/sync/probe", "{\"exchange\":\"ftx\"}", 400, std::string(MSG_HOST_REFUSED)},
  };
  for (const Case& c : routed) {
    const std::string n = random_hex(16);
    auto r = send(signed_request(code, c.method, c.path, c.body, host_seconds(), n));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, packed(Json{{"error", c.error}})) << c.path;
    EXPECT_EQ(r.header("X-Halvory-Signature"), signature(code, {n, std::to_string(c.status), r.body}));
  }
  auto csv = send(signed_request(code, "GET", "/sync/history.csv", "", host_seconds(), random_hex(16)));
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.body, host.scanner.export_csv());

  // Inauthentic forms, each with a fresh nonce.
  auto with = [&](auto edit) {
    std::string raw = signed_request(code, "GET", "/sync/state", "", host_seconds(), random_hex(16));
    edit(raw);
    return send(raw).status;
  };
  auto replace = [](std::string& raw, const std::string& from, const std::string& to) {
    raw.replace(raw.find(from), from.size(), to);
  };
  EXPECT_EQ(with([&](std::string& raw) { replace(raw, "X-Halvory-Time: ", "X-Halvory-Time: 1"); }), 403);
  EXPECT_EQ(with([&](std::string& raw) { replace(raw, "GET /sync/state", "GET /sync/history.csv"); }), 403);
  EXPECT_EQ(with([&](std::string& raw) {
              const auto at = raw.find("X-Halvory-Signature: ") + 21;
              for (std::size_t i = at; i < at + 64; ++i) raw[i] = static_cast<char>(std::toupper(raw[i]));
            }),
            403);
  EXPECT_EQ(with([&](std::string& raw) { replace(raw, "X-Halvory-Nonce: ", "X-Halvory-Nonce: 0"); }), 403);
  EXPECT_EQ(with([&](std::string& raw) { replace(raw, "Content-Length: 0", "Content-Length: 16385"); }), 403);
  EXPECT_EQ(send("GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 403);
  EXPECT_EQ(send("garbage\r\n\r\n").status, 403);
}

// Records the one answer of LanServer::handle.
struct Recorder : net::RawResponder {
  int status = 0;
  std::string body;
  void send(int s, const net::HeaderList&, std::string_view b) override {
    status = s;
    body = std::string(b);
  }
};

TEST_F(Lan, NonceMemoryHolds4096For125Seconds) {
  LanServer server("127.0.0.1", 0, code = random_hex(16), host.scanner, nullptr, host.clock);
  auto handle = [&](const std::string& nonce, std::int64_t seconds) {
    net::ServerRequest request;
    request.method = "GET";
    request.target = "/sync/nothing";
    const std::string time_text = std::to_string(seconds);
    request.headers = {{"X-Halvory-Nonce", nonce},
                       {"X-Halvory-Time", time_text},
                       {"X-Halvory-Protocol", "4"},
                       {"X-Halvory-Signature", signature(code, {"GET", "/sync/nothing", time_text, nonce, ""})}};
    net::MemoryBody body("");
    Recorder out;
    server.handle(request, body, out);
    return out.status;
  };
  const std::string early = random_hex(16);
  const std::int64_t t0 = host_seconds();
  ASSERT_EQ(handle(early, t0), 404);
  for (std::size_t i = 1; i < NONCE_CAPACITY; ++i) ASSERT_EQ(handle(random_hex(16), t0), 404) << i;
  EXPECT_EQ(handle(random_hex(16), t0), 403);  // full
  host.clock.advance(100'000);
  const std::string late = random_hex(16);
  EXPECT_EQ(handle(late, host_seconds()), 403);  // still full 100 s later
  host.clock.advance(26'000);
  EXPECT_EQ(handle(late, host_seconds()), 404);  // the first ones aged out (late was not remembered)
  EXPECT_EQ(handle(late, host_seconds()), 403);
  EXPECT_EQ(handle(early, t0), 403);  // forgotten, but far too old now
}

TEST_F(Lan, ClientChecksEveryAnswerBeforeBelievingIt) {
  // A stand-in host that answers per path, signing with the code unless told not to.
  const std::string key = random_hex(16);
  struct Seen {
    std::string method, body, nonce, time, protocol, type, signature;
  };
  std::mutex seen_lock;
  std::vector<Seen> seen;
  net::LocalServer fake(
      net::ServerOptions{},
      [&](const net::ServerRequest& request, net::BodyStream& stream, net::RawResponder& out) {
        std::string body(std::stoul(std::string(request.header("Content-Length").value_or("0"))), '\0');
        for (std::size_t got = 0; got < body.size();) got += stream.read(body.data() + got, body.size() - got);
        const std::string nonce(request.header("X-Halvory-Nonce").value_or(""));
        {
          std::lock_guard guard(seen_lock);
          seen.push_back({request.method, body, nonce, std::string(request.header("X-Halvory-Time").value_or("")),
                          std::string(request.header("X-Halvory-Protocol").value_or("")),
                          std::string(request.header("Content-Type").value_or("")),
                          std::string(request.header("X-Halvory-Signature").value_or(""))});
        }
        int status = 200;
        std::string reply = "{}";
        std::string sig;
        const std::string& path = request.target;
        if (path == "/exact.csv") reply.assign(LIMIT, 'x');
        if (path == "/over.csv") reply.assign(LIMIT + 1, 'x');
        if (path == "/error") status = 400, reply = packed(Json{{"error", "Занято."}});
        if (path == "/bare-error") status = 500;
        if (path == "/not-json") reply = "<html>";
        sig = signature(key, {nonce, std::to_string(status), reply});
        if (path == "/bad-signature") sig = signature(key, {nonce, "200", "{ }"});
        if (path == "/upper-signature")
          for (char& c : sig) c = static_cast<char>(std::toupper(c));
        net::HeaderList headers = {{"Content-Length", std::to_string(reply.size())}};
        if (path == "/redirect")
          status = 302, headers.push_back({"Location", "/sync/state"});
        else
          headers.push_back({"X-Halvory-Signature", sig});
        out.send(status, headers, reply);
      },
      [](int, net::RawResponder&) {});
  std::thread serving([&] { fake.serve_forever(std::chrono::milliseconds(20)); });
  Client web(client.clock);
  const Peer peer{"127.0.0.1", fake.port(), key};

  EXPECT_EQ(web.request(peer, "/exact.csv").bytes.size(), LIMIT);
  EXPECT_EQ(web.request(peer, "/state").json, Json::object());
  const std::vector<std::pair<std::string, std::string_view>> refused = {
      {"/over.csv", MSG_NOT_CONFIRMED},      {"/redirect", MSG_NOT_CONFIRMED}, {"/bad-signature", MSG_NOT_CONFIRMED},
      {"/upper-signature", MSG_NOT_CONFIRMED}, {"/error", "Занято."},          {"/bare-error", MSG_REFUSED},
      {"/not-json", MSG_NO_LINK},
  };
  for (const auto& [path, message] : refused) EXPECT_EQ(user_error([&] { web.request(peer, path); }), message) << path;
  EXPECT_EQ(user_error([&] { web.request(Peer{"127.0.0.1", free_port(), key}, "/state"); }), MSG_NO_LINK);

  web.request(peer, "/sync/config", Json{{"budget", "50"}, {"note", "ё"}});
  fake.shutdown();
  serving.join();
  std::lock_guard guard(seen_lock);
  ASSERT_GE(seen.size(), 2u);
  const Seen& get = seen.front();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.body, "");
  EXPECT_TRUE(is_lower_hex(get.nonce, 32));
  EXPECT_EQ(get.time, std::to_string(client.clock.wall_ms() / 1000));
  EXPECT_EQ(get.protocol, "4");
  EXPECT_EQ(get.type, "application/json");
  EXPECT_EQ(get.signature, signature(key, {"GET", "/exact.csv", get.time, get.nonce, ""}));
  const Seen& post = seen.back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, "{\"budget\":\"50\",\"note\":\"ё\"}");
  EXPECT_EQ(post.signature, signature(key, {"POST", "/sync/config", post.time, post.nonce, post.body}));
  std::set<std::string> nonces;
  for (const Seen& s : seen) nonces.insert(s.nonce);
  EXPECT_EQ(nonces.size(), seen.size());

  for (const auto& [path, seconds] : std::vector<std::pair<std::string, int>>{
           {"/sync/scan", 120}, {"/sync/verify", 120}, {"/sync/desk/scan", 120}, {"/sync/desk/universe", 120},
           {"/sync/state", 10}, {"/sync/desk", 10}, {"/sync/probe", 10}, {"/sync/history.csv", 10}})
    EXPECT_EQ(timeout_for(path), std::chrono::seconds(seconds)) << path;
}

TEST_F(Lan, HostingAgainInvalidatesTheOldCode) {
  start_host();
  link();
  const std::string old_code = code;
  const Json again = host.sync.host("127.0.0.1", port);
  ASSERT_EQ(again["port"], port);
  EXPECT_NE(again["code"], old_code);
  EXPECT_EQ(send(signed_request(old_code, "GET", "/sync/state", "", host_seconds(), random_hex(16))).status, 403);

  client.sync.poll_once();
  const Json status = client.sync.status();
  EXPECT_EQ(status["error"], MSG_NOT_CONFIRMED);
  EXPECT_EQ(status["poll_error_type"], POLL_USER_ERROR);
  EXPECT_TRUE(client.sync.offline());
  code = again["code"];
  EXPECT_EQ(link()["error"], "");
  host.sync.unhost();
  EXPECT_EQ(host.sync.status()["code"], "");
  EXPECT_EQ(host.sync.status()["port"], DEFAULT_PORT);
}

TEST_F(Lan, HostGoingAwayTurnsTheClientOfflineUntilItReturns) {
  start_host();
  host.scanner.run();
  auto relay = std::make_unique<Relay>(port);
  const unsigned short relay_port = relay->port();
  client.sync.connect("127.0.0.1", relay_port, code);

  auto rows_marked = [&] {
    const Json snap = client.sync.snapshot();
    bool all = !snap["rows"].empty();
    for (const Json& row : snap["rows"]) all = all && row["stale"] == true && row["depth_stale"] == true;
    return snap["sync"]["offline"] == true && all;
  };
  Event stop;
  std::thread poller([&] { client.sync.poll(stop, std::chrono::milliseconds(20)); });
  // Up to 30 s: a sanitizer build on two busy cores can need several seconds per failed poll.
  auto wait_until = [&](auto done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  EXPECT_FALSE(client.sync.offline());
  relay.reset();  // the network between the two goes away
  EXPECT_TRUE(wait_until([&] { return client.sync.error() == MSG_NO_LINK; }));
  EXPECT_TRUE(rows_marked());
  EXPECT_EQ(client.sync.status()["poll_error_type"], POLL_USER_ERROR);

  relay = std::make_unique<Relay>(port, relay_port);  // and comes back
  // The error clears with the first answer, the poll's error kind when that poll ends.
  EXPECT_TRUE(wait_until([&] { return client.sync.error().empty() && client.sync.status()["poll_error_type"] == ""; }));
  EXPECT_FALSE(rows_marked());
  stop.set();
  poller.join();

  // Ten seconds without a successful request count as offline too.
  client.clock.advance(10'000);
  EXPECT_FALSE(client.sync.offline());
  client.clock.advance(1);
  EXPECT_TRUE(rows_marked());
  client.sync.active.clear();  // a suspended interface does not poll
  client.sync.poll_once();
  EXPECT_TRUE(client.sync.offline());
  client.sync.active.set();
  client.sync.poll_once();
  EXPECT_FALSE(client.sync.offline());
}

TEST_F(Lan, SpotRequestsGoToTheLinkedHost) {
  start_host();
  link();
  const Json configured = client.sync.action("config", Json{{"budget", "250"}});
  EXPECT_EQ(configured["config"]["budget"], "250");
  EXPECT_EQ(host.scanner.config()["budget"], "250");
  EXPECT_NE(client.scanner.config()["budget"], "250");
  const Json scanned = client.sync.action("scan", Json::object());
  ASSERT_EQ(scanned["rows"].size(), 1u);
  EXPECT_EQ(client.sync.snapshot()["rows"], host.scanner.snapshot()["rows"]);
  EXPECT_TRUE(client.scanner.snapshot()["rows"].empty());
  EXPECT_EQ(client.sync.export_csv(), host.scanner.export_csv());
  EXPECT_EQ(user_error([&] { client.sync.action("explode", Json::object()); }), MSG_SYNC_UNKNOWN_ACTION);

  // A refused action reaches the caller and marks the link offline until the next success.
  EXPECT_EQ(user_error([&] { client.sync.action("verify", Json{{"id", "none"}}); }), MSG_HOST_REFUSED);
  EXPECT_EQ(client.sync.snapshot()["sync"]["error"], MSG_HOST_REFUSED);
  EXPECT_TRUE(client.sync.offline());
  client.sync.action("start", Json::object());
  EXPECT_FALSE(client.sync.offline());
  EXPECT_EQ(host.scanner.snapshot()["enabled"], true);

  const Json status = client.sync.disconnect();
  EXPECT_EQ(status["linked"], false);
  EXPECT_EQ(status["last_ok"], nullptr);
  EXPECT_EQ(client.sync.snapshot(), client.scanner.snapshot());
  EXPECT_EQ(client.sync.export_csv(), client.scanner.export_csv());
  EXPECT_EQ(user_error([&] { client.sync.remote(); }), MSG_SYNC_UNLINKED);
}

TEST_F(Lan, DisconnectDuringAForwardedActionDiscardsItsAnswer) {
  start_host();
  link();
  Gate gate;
  host.bybit->on_tickers = [&] { gate.wait_open(); };
  std::string message;
  std::thread scan([&] { message = user_error([&] { client.sync.action("scan", Json::object()); }); });
  gate.wait_arrived();
  // A long host scan: the link ages while the request is out.
  client.clock.advance(10'001);
  EXPECT_EQ(client.sync.snapshot()["sync"]["offline"], true);
  client.sync.disconnect();
  gate.open();
  scan.join();
  EXPECT_EQ(message, MSG_SYNC_CHANGED);
  EXPECT_FALSE(client.sync.linked());
  EXPECT_EQ(client.sync.error(), "");
  EXPECT_FALSE(client.sync.desk_cache().has_value());
  EXPECT_EQ(client.sync.snapshot(), client.scanner.snapshot());
}

TEST_F(Lan, HostDeskThroughTheLink) {
  FakeDesk host_desk, client_desk;
  host.sync.attach_desk(&host_desk);
  client.sync.attach_desk(&client_desk);
  start_host();
  link();
  EXPECT_FALSE(client.sync.desk_cache().has_value());
  client.sync.poll_once();  // the state and, with a desk here, the host's desk
  ASSERT_TRUE(client.sync.desk_cache().has_value());
  EXPECT_EQ((*client.sync.desk_cache())["scans"], 0);

  EXPECT_EQ(client.sync.remote("/sync/desk/scan", Json::object()).json["scans"], 1);
  EXPECT_EQ(host_desk.scans, 1);
  EXPECT_EQ(client_desk.scans, 0);
  EXPECT_EQ((*client.sync.desk_cache())["scans"], 1);
  const Json detail = client.sync.remote("/sync/desk/detail", Json{{"id", "spot:ABCUSDT:bybit:spot:okx:spot"}}).json;
  EXPECT_EQ(detail["review"], nullptr);
  EXPECT_EQ((*client.sync.desk_cache())["scans"], 1);  // a detail has no rows: the cache stays

  const std::vector<std::pair<std::pair<std::string, Json>, std::string_view>> refused = {
      {{"/sync/desk/detail", Json{{"id", "spot:XYZUSDT:bybit:spot:okx:spot"}}}, MSG_HOST_REFUSED},
      {{"/sync/desk/detail", Json{{"id", "boom"}}}, MSG_HOST_FAILED},
      {{"/sync/desk/explode", Json::object()}, MSG_HOST_REFUSED},
  };
  for (const auto& [call, message] : refused)
    EXPECT_EQ(user_error([&] { client.sync.remote(call.first, call.second); }), message) << call.first;
}

TEST_F(Lan, HostValidatesAddressAndPort) {
  net::LocalServer taken(net::ServerOptions{}, [](const net::ServerRequest&, net::BodyStream&, net::RawResponder&) {},
                         [](int, net::RawResponder&) {});
  const std::vector<std::tuple<Json, Json, std::string_view>> refused = {
      {"8.8.8.8", 8767, MSG_ADDRESS},           {"127.0.0.1", 80, MSG_SYNC_PORT},
      {"127.0.0.1", 65536, MSG_SYNC_PORT},      {"127.0.0.1", "8767", MSG_SYNC_PORT},
      {"127.0.0.1", true, MSG_SYNC_PORT},       {"127.0.0.1", 8767.0, MSG_SYNC_PORT},
      {"127.0.0.1", taken.port(), MSG_SYNC_BIND},
  };
  for (const auto& [address, p, message] : refused) {
    EXPECT_EQ(user_error([&] { host.sync.host(address, p); }), message) << address << " " << p.dump();
    EXPECT_FALSE(host.sync.hosting());
  }
  NetworksOverride none(std::nullopt);
  EXPECT_EQ(user_error([&] { host.sync.host("127.0.0.1", 8767); }), MSG_ADDRESS);
}

}  // namespace
}  // namespace qv::sync
