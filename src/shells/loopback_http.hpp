#pragma once
// A small blocking HTTP/1.1 client for the shell's own loopback server: one
// request per connection, one deadline on the whole exchange.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qv::shells {

struct LoopbackReply {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Throws std::runtime_error when the exchange fails or overruns `timeout`.
LoopbackReply loopback_request(unsigned short port, const std::string& method, const std::string& target,
                               const std::vector<std::pair<std::string, std::string>>& headers = {},
                               const std::string& body = "",
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qv::shells
