#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "sync/protocol.hpp"
#include "sync/tests/lan_support.hpp"

namespace qv::sync {
namespace {

using test::NetworksOverride;

std::string address_of(const Json& value) {
  try {
    return lan_address(value);
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), MSG_ADDRESS);
    return "refused";
  }
}

TEST(LanProtocol, AddressesOnlyInsideThePrivateNetworks) {
  NetworksOverride none(std::nullopt);
  const std::vector<std::pair<Json, std::string>> cases = {
      {"192.168.1.10", "192.168.1.10"}, {" 10.0.0.5 ", "10.0.0.5"},   {"172.16.0.1", "172.16.0.1"},
      {"172.31.255.255", "172.31.255.255"}, {"172.32.0.1", "refused"}, {"172.15.255.255", "refused"},
      {"8.8.8.8", "refused"},            {"127.0.0.1", "refused"},      {"192.168.001.1", "refused"},
      {"192.168.1", "refused"},          {"192.168.1.256", "refused"},  {"192.168.1.1.1", "refused"},
      {"fe80::1", "refused"},            {"localhost", "refused"},      {"", "refused"},
      {Json(19216811), "refused"},       {Json(), "refused"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(address_of(value), expected) << value.dump();
  for (const std::string& own : addresses()) EXPECT_EQ(address_of(own), own);
}

TEST(LanProtocol, NetworksFromTheEnvironmentReplaceThePrivateOnes) {
  {
    NetworksOverride loopback("127.0.0.0/8");
    EXPECT_EQ(address_of("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(address_of("127.255.0.9"), "127.255.0.9");
    EXPECT_EQ(address_of("192.168.1.10"), "refused");
    const auto own = addresses();
    EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
  }
  {
    NetworksOverride two("10.1.2.0/24, 192.168.7.7/32,garbage,1.2.3.4/33");
    EXPECT_EQ(address_of("10.1.2.200"), "10.1.2.200");
    EXPECT_EQ(address_of("10.1.3.1"), "refused");
    EXPECT_EQ(address_of("192.168.7.7"), "192.168.7.7");
    EXPECT_EQ(address_of("192.168.7.8"), "refused");
    EXPECT_EQ(address_of("1.2.3.4"), "refused");
  }
}

TEST(LanProtocol, SignatureJoinsPartsWithLineFeeds) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  // A GET ends with the line feed after the nonce (an empty last part).
  EXPECT_EQ(signature(key, {"GET", "/sync/state", "1700000000", std::string(32, 'a'), ""}),
            "999dec01f3f5f5942bebb82788ae04097775e1350a0fd204404bcd91fc531e62");
  EXPECT_EQ(signature(key, {std::string(32, 'a'), "200", packed(Json{{"x", "ё"}})}),
            "92e6ca0df8bd2865cdbc09b74852c3ee8178849de764a26d8c68867b3a4ee185");
  EXPECT_EQ(packed(Json{{"b", 1}, {"a", Json::array({"ё", nullptr})}}), "{\"b\":1,\"a\":[\"ё\",null]}");
  EXPECT_THROW(packed(Json{{"x", std::nan("")}}), JsonError);
}

}  // namespace
}  // namespace qv::sync
