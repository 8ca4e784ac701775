#pragma once
// Pieces shared by the HTTPS and WebSocket clients (inside net only): name
// resolution under a deadline, the client TLS context and the peer-name check.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "net/https_client.hpp"

namespace qv::net::detail {

// An IP literal at once; a name on a thread of its own that is abandoned when
// the deadline passes (resolution has no time-out of its own). Throws TransportError.
std::vector<boost::asio::ip::tcp::endpoint> resolve(const Url& url, std::chrono::steady_clock::time_point deadline);

// TLS 1.2 or later, peer verification against the trust store (SSL_CERT_FILE
// and SSL_CERT_DIR honoured). Throws TransportError.
void prepare_client_context(boost::asio::ssl::context& context);

// SNI and the host name (or IP address) the certificate must carry.
void expect_peer(SSL* ssl, const std::string& host);

}  // namespace qv::net::detail
