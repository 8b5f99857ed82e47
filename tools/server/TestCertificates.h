#pragma once
// Certificates made at test time for the local HTTPS server: a self-signed authority and a leaf for "localhost",
// 127.0.0.1 and any extra host names, both on P-256 keys. Nothing is read from or written to disk unless asked.
#include <string>
#include <vector>

namespace testsupport {

struct TestCertificates {
  std::string caCertificatePem;   // the authority a client must trust
  std::string leafCertificatePem; // the server's certificate, issued by the authority
  std::string leafPrivateKeyPem;  // the server's private key (PKCS#8)

  // Makes a new authority and a leaf valid from one hour ago for one day. The leaf's subject alternative names are
  // DNS:localhost, IP:127.0.0.1 and one DNS entry for each of hostNames. Throws std::runtime_error on failure.
  static TestCertificates generate(const std::vector<std::string>& hostNames = {},
                                   const std::string& authorityName = "Local Test Authority");

  // Writes the authority's PEM to a new file in the system's temporary folder and returns its path.
  std::string writeCaBundle() const;
};

}  // namespace testsupport
