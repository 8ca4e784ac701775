#include "net/https_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/testsupport.hpp"
#include "venue-sim/certs.hpp"
#include "venue-sim/sim.hpp"

namespace qv::net {
namespace {

GetRequest request(const std::string& url) {
  GetRequest r;
  r.url = url;
  r.headers = {{"User-Agent", "Halvory-Spot/0.1"}, {"Accept", "application/json"}};
  return r;
}

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SSL_CERT_FILE", sim.certificate().c_str(), 1); }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  qv::sim::Simulator sim;
};

TEST_F(HttpsClientTest, VerifiedGetWithChunkedBodyAndHeaders) {
  HttpsClient client;
  // The simulator answers okx paths with chunked transfer encoding.
  const GetResponse res = client.get(request(sim.https_base() + "/okx/api/v5/market/tickers?instType=SPOT"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.at("transfer-encoding"), "chunked");
  EXPECT_EQ(res.headers.at("content-type"), "application/json");
  EXPECT_TRUE(res.body.starts_with("{\"code\":\"0\"")) << res.body.substr(0, 80);
  EXPECT_TRUE(res.body.ends_with("}"));
  const auto log = sim.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/okx/api/v5/market/tickers?instType=SPOT");
  EXPECT_EQ(log[0].user_agent, "Halvory-Spot/0.1");
  EXPECT_EQ(log[0].accept, "application/json");

  // By name: resolution, SNI and the certificate's DNS name.
  const std::string port = sim.https_base().substr(sim.https_base().rfind(':'));
  EXPECT_EQ(client.get(request("https://localhost" + port + "/mexc/api/v3/ticker/bookTicker?")).status, 200);

  sim.set_fault("okx", "tickers", {"451", 0, 1});
  EXPECT_EQ(client.get(request(sim.https_base() + "/okx/api/v5/market/tickers?instType=SPOT")).status, 451);
}

TEST_F(HttpsClientTest, RefusesUntrustedOrMismatchedCertificates) {
  qv::test::TempDir dir;
  const auto other = qv::sim::generate_certificates(dir.path(), {"IP:127.0.0.1"});
  ::setenv("SSL_CERT_FILE", other.authority.c_str(), 1);
  HttpsClient untrusting;
  EXPECT_THROW(untrusting.get(request(sim.https_base() + "/bybit/v5/market/tickers?category=spot")), TransportError);

  // Trusted authority, but the certificate names another host.
  qv::sim::Options options;
  options.certificate_names = {"DNS:elsewhere.invalid"};
  qv::sim::Simulator misnamed(options);
  ::setenv("SSL_CERT_FILE", misnamed.certificate().c_str(), 1);
  HttpsClient client;
  EXPECT_THROW(client.get(request(misnamed.https_base() + "/bybit/v5/market/tickers?category=spot")), TransportError);
  EXPECT_TRUE(misnamed.requests().empty());
}

TEST_F(HttpsClientTest, PlainHttpOnlyForAllowedBases) {
  HttpsClient client;
  const std::string url = sim.http_base() + "/mexc/api/v3/ticker/bookTicker?";
  EXPECT_THROW(client.get(request(url)), TransportError);
  EXPECT_TRUE(sim.requests().empty());
  allow_plain_http(sim.http_base() + "/mexc");
  EXPECT_FALSE(plain_http_allowed(sim.http_base() + "/mexcx/api"));
  EXPECT_EQ(client.get(request(url)).status, 200);

  // Faults set through the simulator's own control path.
  allow_plain_http(sim.http_base() + "/_sim");
  EXPECT_EQ(client.get(request(sim.http_base() + "/_sim/fault?venue=mexc&endpoint=tickers&kind=503&count=1")).status, 200);
  EXPECT_EQ(client.get(request(url)).status, 503);
  EXPECT_EQ(client.get(request(url)).status, 200);
}

TEST_F(HttpsClientTest, BodyCapAndDeadline) {
  HttpsClient client;
  sim.set_fault("mexc", "tickers", {"oversized", 0, -1});
  GetRequest big = request(sim.https_base() + "/mexc/api/v3/ticker/bookTicker?");
  big.max_body = 12'000'000;
  EXPECT_THROW(client.get(big), BodyTooLarge);

  sim.set_fault("bybit", "tickers", {"slow", 5000, -1});
  GetRequest slow = request(sim.https_base() + "/bybit/v5/market/tickers?category=spot");
  slow.timeout = std::chrono::milliseconds(300);
  EXPECT_THROW(client.get(slow), TransportError);
}

TEST(Url, Parsing) {
  const Url u = parse_url("https://[::1]:8443/okx?x=1");
  EXPECT_EQ(u.host, "::1");
  EXPECT_EQ(u.port, "8443");
  EXPECT_EQ(u.target, "/okx?x=1");
  EXPECT_EQ(parse_url("https://api.bybit.com").target, "/");
  EXPECT_EQ(parse_url("https://api.bybit.com").port, "443");
  EXPECT_THROW(parse_url("ftp://a"), TransportError);
  EXPECT_THROW(parse_url("https://user@a/"), TransportError);
  EXPECT_THROW(parse_url("https://a:x/"), TransportError);
  EXPECT_THROW(parse_url("https://a:65536/"), TransportError);
}

}  // namespace
}  // namespace qv::net
