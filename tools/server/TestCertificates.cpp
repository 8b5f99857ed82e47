/*
 * Builds a throwaway certificate authority and a server certificate in memory with OpenSSL and
 * returns them as PEM text. generate() makes the self-signed authority first, then the leaf, which
 * takes its issuer name and key identifier from it. Extensions are added before sign(), because
 * the signature covers them. A failed check() throws, and the smart pointers release the keys,
 * certificates and buffers they hold.
 */
#include "tools/server/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {
namespace {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr makeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "bad certificate extension");
  // X509_add_ext stores a copy, so ours is freed before the result is checked; -1 appends it.
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, "cannot add certificate extension");
}

// A certificate for subjectKey; self-signed authority when issuer is null.
CertPtr makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "out of memory");
  check(X509_set_version(cert.get(), 2) == 1, "version");  // X.509 v3

  // Random positive 64-bit serial so two authorities made in one run never collide.
  unsigned char serialBytes[8];
  check(RAND_bytes(serialBytes, sizeof serialBytes) == 1, "random serial");
  // Clearing the top bit, 0xF3 to 0x73 for instance, keeps the DER integer positive without an
  // extra leading zero byte.
  serialBytes[0] &= 0x7F;
  BIGNUM* serial = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
  check(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(serial);

  // Starting an hour back keeps the certificate valid for a client whose clock is slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  check(X509_set_pubkey(cert.get(), subjectKey) == 1, "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Local Test"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // An authority is its own issuer, so its subject name must be filled in before it is copied
  // here.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");

  // The leaf's extensions are added by generate(). The "hash" identifier is computed from the
  // public key, which therefore has to be set above.
  if (issuer == nullptr) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  }
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signing failed"); }

std::string toPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM certificate");
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the bytes are copied before the BIO is freed.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string toPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // A null cipher writes the key unencrypted, so the server can load it without a password.
  check(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM key");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

TestCertificates TestCertificates::generate(const std::vector<std::string>& hostNames,
                                            const std::string& authorityName) {
  KeyPtr caKey = makeKey();
  CertPtr ca = makeCertificate(caKey.get(), authorityName, nullptr);
  sign(ca.get(), caKey.get());

  KeyPtr leafKey = makeKey();
  CertPtr leaf = makeCertificate(leafKey.get(), "localhost", ca.get());
  std::string altNames = "DNS:localhost,IP:127.0.0.1";
  for (const std::string& host : hostNames) altNames += ",DNS:" + host;
  addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(leaf.get(), ca.get(), NID_subject_alt_name, altNames);
  // Refers to the authority by its subject key identifier; "always" makes this fail if the
  // authority has none.
  addExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign(leaf.get(), caKey.get());

  // The authority's private key is not returned and is freed here, so no further certificate can
  // be issued under it.
  return TestCertificates{toPem(ca.get()), toPem(leaf.get()), toPem(leafKey.get())};
}

std::string TestCertificates::writeCaBundle() const {
  // Process id and counter together give each call its own name, such as local-test-ca-1234-0.pem
  // and then local-test-ca-1234-1.pem.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("local-test-ca-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter.fetch_add(1)) + ".pem");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << caCertificatePem;
  check(static_cast<bool>(out), "cannot write the CA bundle");
  return path.string();
}

}  // namespace testsupport
