#pragma once
// WebSocket: one client connection to a public stream. wss:// and https://
// addresses use TLS 1.2 or later with the peer's certificate and host name
// verified (as the HTTPS client does); ws:// and http:// only for addresses
// allowed by allow_plain_http. No proxy, no compression, text frames.
//
// Threads: one owner calls send and receive; close may be called from any
// thread at any time, also while the owner waits in receive, and ends that wait.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_get.hpp"

namespace qv::net {

// A message above WebSocketOptions::max_message arrived.
struct MessageTooLarge : TransportError {
  using TransportError::TransportError;
};

struct WebSocketOptions {
  std::chrono::milliseconds connect_timeout{5'000};  // name, TCP, TLS and upgrade together
  std::size_t max_message = 1'000'000;               // bytes of one message
};

class WebSocket {
 public:
  // Connects and upgrades to the address (scheme, host, optional port, path and
  // query). Throws TransportError.
  explicit WebSocket(const std::string& url, const WebSocketOptions& options = {});
  ~WebSocket();  // drops the connection without a closing handshake
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Sends one text frame. Throws TransportError (also once closed).
  void send(std::string_view text, std::chrono::milliseconds timeout = std::chrono::milliseconds(5'000));

  // The next message: nothing when none arrived within the time-out (the
  // connection stays usable and the next call goes on waiting for the same
  // message), an empty text when the peer closed the stream. Throws
  // MessageTooLarge, or TransportError for a failure or after close.
  std::optional<std::string> receive(std::chrono::milliseconds timeout);

  // Closing handshake within the time-out, then the socket is dropped; failures
  // are ignored. Any thread; later calls do nothing.
  void close(std::chrono::milliseconds timeout = std::chrono::milliseconds(1'000));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::net
