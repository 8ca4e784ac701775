#pragma once
// Certificates for the simulator's HTTPS port: a throw-away authority (the file
// clients trust through SSL_CERT_FILE) and a server certificate it signs.
#include <filesystem>
#include <string>
#include <vector>

namespace qv::sim {

struct CertificateFiles {
  std::filesystem::path authority;  // PEM of the authority: what SSL_CERT_FILE points at
  std::filesystem::path chain;      // PEM of the server certificate
  std::filesystem::path key;        // PEM of the server key
};

// names: subject alternative names such as "IP:127.0.0.1", "DNS:localhost".
CertificateFiles generate_certificates(const std::filesystem::path& dir, const std::vector<std::string>& names);

}  // namespace qv::sim
