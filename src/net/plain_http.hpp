#pragma once
// One plain HTTP exchange with a numeric address: any method, the caller's
// headers and body, one deadline on the whole exchange, a bounded body. No name
// lookup, no proxy, no redirects (a 3xx is returned like any other answer).
#include <chrono>
#include <cstddef>
#include <string>

#include "net/http_get.hpp"

namespace qv::net {

struct PlainRequest {
  std::string method = "GET";
  std::string address;  // an IP literal
  unsigned short port = 80;
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order after Host
  std::string body;                                           // sent with Content-Length when not empty
  bool send_length = false;                                   // Content-Length also for an empty body
  std::size_t max_body = 12'000'000;                          // a longer body fails with BodyTooLarge
  std::chrono::milliseconds timeout{10'000};
};

// Throws TransportError (BodyTooLarge for an oversized body) when no complete,
// well-formed answer arrived in time. Safe to call from several threads.
GetResponse plain_request(const PlainRequest& request);

}  // namespace qv::net
