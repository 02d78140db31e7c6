/*
 * Builds X.509 certificates in memory with OpenSSL, each with a fresh P-256 key. MakeCA and
 * MakeLeaf take the same path: key, basic fields, issuer name, extensions, signature, then export
 * as DER, PEM and fingerprint. The signature covers the fields and extensions, so anything added
 * after it would invalidate the certificate. Without an issuer the certificate is its own issuer
 * and signs with its own key.
 */
#include "tests/fakeserver/testcert.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace voxharbor::fakeserver {

namespace {

// Never returns, so callers go on to use a checked handle without an error path of their own.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "testcert: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

std::shared_ptr<EVP_PKEY> newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) die("key generation");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" is computed from the subject's public key and "keyid" is taken from the issuer, so both
  // certificates must be in the context and already have their keys set.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) die("certificate extension");
  // X509_add_ext stores a copy, so ext is still ours to free; -1 appends.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Takes ownership of raw, which must already be signed because the encodings include the
// signature.
TestCert finish(X509* raw, std::shared_ptr<EVP_PKEY> key) {
  TestCert out;
  out.cert = std::shared_ptr<X509>(raw, X509_free);
  out.key = std::move(key);
  unsigned char* der = nullptr;
  // With a null der, i2d_X509 allocates the buffer itself; it is freed once copied.
  int len = i2d_X509(raw, &der);
  if (len <= 0) die("DER encoding");
  out.der.assign(reinterpret_cast<char*>(der), size_t(len));
  OPENSSL_free(der);
  unsigned char md[32];
  unsigned int mdLen = 0;
  EVP_Digest(out.der.data(), out.der.size(), md, &mdLen, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  for (unsigned i = 0; i < mdLen; ++i) {
    // High nibble first: byte 0xa7 becomes "a7", so 32 bytes give 64 digits.
    out.fingerprint += hex[md[i] >> 4];
    out.fingerprint += hex[md[i] & 15];
  }
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, raw);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory, so it is copied before BIO_free.
  out.pem.assign(data, size_t(n));
  BIO_free(bio);
  return out;
}

X509* newCert(const std::string& cn, EVP_PKEY* key, int fromDays, int toDays) {
  X509* cert = X509_new();
  if (!cert) die("X509_new");
  // The version field counts from zero: 2 means v3, which extensions require.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive without an extra leading zero byte in DER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Negative days lie in the past: -1 gives -86400 seconds, so the certificate is already valid
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert), long(fromDays) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), long(toDays) * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

TestCert MakeCA(const std::string& name, const TestCert* issuer) {
  auto key = newKey();
  X509* cert = newCert(name, key.get(), -1, 365);
  X509* issuerCert = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  addExt(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
  addExt(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(cert, issuerCert, NID_subject_key_identifier, "hash");
  if (issuer) addExt(cert, issuerCert, NID_authority_key_identifier, "keyid");
  EVP_PKEY* signer = issuer ? issuer->key.get() : key.get();
  if (X509_sign(cert, signer, EVP_sha256()) <= 0) die("CA signing");
  return finish(cert, std::move(key));
}

TestCert MakeLeaf(const LeafOptions& opts, const TestCert* issuer) {
  auto key = newKey();
  X509* cert = newCert(opts.commonName, key.get(), opts.validDaysFrom, opts.validDaysTo);
  X509* issuerCert = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  addExt(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert, issuerCert, NID_ext_key_usage, "serverAuth");
  std::string san;
  for (const auto& d : opts.dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : opts.ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) addExt(cert, issuerCert, NID_subject_alt_name, san);
  if (issuer) addExt(cert, issuerCert, NID_authority_key_identifier, "keyid");
  EVP_PKEY* signer = issuer ? issuer->key.get() : key.get();
  if (X509_sign(cert, signer, EVP_sha256()) <= 0) die("leaf signing");
  return finish(cert, std::move(key));
}

TestCert LoopbackLeaf() {
  return MakeLeaf(Names({"localhost"}, {"127.0.0.1", "::1"}));
}

}  // namespace voxharbor::fakeserver
