#pragma once
// The HTTPS client for public GETs: TLS 1.2 or later, the peer's certificate and
// host name verified against the system trust store (SSL_CERT_FILE and
// SSL_CERT_DIR honoured as OpenSSL does), SNI, one deadline on the whole
// exchange, a bounded body, chunked decoding, no redirects, no proxy. Plain http
// only for base addresses explicitly allowed (the host overrides).
//
// Connections are kept alive between requests of one origin and group
// (GetRequest::group): at most kIdlePerKey idle ones each, closed when idle for
// kIdleLimit, after any failure, a deadline or a server that closes. A
// connection serves one request at a time. A request on a reused connection
// that the server had closed meanwhile is sent once more on a new one.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_get.hpp"

namespace qv::net {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets for IPv6 literals
  std::string port;    // explicit or the scheme's default
  std::string target;  // path and query, at least "/"
  bool default_port = true;
};

// Throws TransportError for anything that is not http(s)://host[:port][/...].
Url parse_url(std::string_view url);

// Process-wide: URLs under this base (exact, or followed by "/" or "?") may use
// plain http. Everything else must be https.
void allow_plain_http(std::string base);
bool plain_http_allowed(std::string_view url);

class HttpsClient : public HttpGetter {
 public:
  // Loads the trust store now; throws TransportError when TLS cannot be set up.
  HttpsClient();
  ~HttpsClient() override;
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Safe to call from several threads at once.
  GetResponse get(const GetRequest& request) override;

  // Whether the context refuses a peer whose certificate chain does not verify
  // (host names are then checked on every connection).
  bool verifies_peers() const;
  // The TLS library's version text.
  static std::string tls_version();

  static constexpr std::size_t kIdlePerKey = 2;
  static constexpr std::chrono::seconds kIdleLimit{60};

  // Connections opened so far (each a TCP connect and, for https, a handshake).
  std::size_t connections_opened() const;

 private:
  struct Tls;
  struct Connection;
  struct Pool;
  std::unique_ptr<Tls> tls_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace qv::net
