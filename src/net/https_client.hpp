#pragma once
// The HTTPS client for public GETs: TLS 1.2 or later, the peer's certificate and
// host name verified against the system trust store (SSL_CERT_FILE and
// SSL_CERT_DIR honoured as OpenSSL does), SNI, one deadline on the whole
// exchange, a bounded body, chunked decoding, no redirects, no proxy. Plain http
// only for base addresses explicitly allowed (the host overrides).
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

 private:
  struct Tls;
  std::unique_ptr<Tls> tls_;
};

}  // namespace qv::net
