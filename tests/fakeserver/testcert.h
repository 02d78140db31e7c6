// Certificates made at test time: a test CA, leaves signed by it or by
// themselves, with chosen DNS and IP names. No key ever leaves memory.
//
//   auto ca = fakeserver::MakeCA("test ca");
//   auto leaf = fakeserver::MakeLeaf(fakeserver::Names({"localhost"}, {"127.0.0.1"}), &ca);
//   leaf.fingerprint  // lower-case hex SHA-256 of leaf.der
//   roots->AddCert(ca.cert.get());
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "base/c_handle.h"

namespace voxharbor::fakeserver {

using X509Free = base::CRelease<X509_free>;
using PKeyFree = base::CRelease<EVP_PKEY_free>;

// TestCert: a certificate with its private key (EC P-256).
struct TestCert {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
  std::string der;          // the certificate's DER bytes
  std::string pem;          // the certificate in PEM
  std::string fingerprint;  // SHA-256 of der, 64 lower-case hex digits
};

// LeafOptions: what a leaf certificate names. With no names at all it
// carries no subjectAltName extension, only the subject CN.
struct LeafOptions {
  std::string commonName = "voxharbor test server";
  std::vector<std::string> dnsNames;
  std::vector<std::string> ips;  // textual IPv4 / IPv6
  int validDaysFrom = -1;        // notBefore, in days from now
  int validDaysTo = 30;          // notAfter, in days from now
};

// Names: options with these subjectAltNames and the default validity.
inline LeafOptions Names(std::vector<std::string> dns, std::vector<std::string> ips = {}) {
  LeafOptions o;
  o.dnsNames = std::move(dns);
  o.ips = std::move(ips);
  return o;
}

// MakeCA makes a CA certificate (basicConstraints CA:TRUE), self-signed
// or, with an issuer, an intermediate signed by it.
TestCert MakeCA(const std::string& name, const TestCert* issuer = nullptr);

// MakeLeaf makes a server certificate, signed by issuer or, without one,
// by itself. Aborts the test program when OpenSSL fails (it never does
// with these inputs).
TestCert MakeLeaf(const LeafOptions& opts, const TestCert* issuer = nullptr);

// LoopbackLeaf: a self-signed leaf for "localhost", 127.0.0.1 and ::1.
TestCert LoopbackLeaf();

}  // namespace voxharbor::fakeserver
