// The DTLS certificate of one connection and SDP fingerprints.
//
// Every peer connection makes its own self-signed ECDSA P-256 certificate;
// its SHA-256 fingerprint goes into the local SDP as "a=fingerprint:" and the
// remote side checks the DTLS certificate it sees against it.
//
//   auto cert = Certificate::Generate();
//   if (!cert.ok()) return cert.error();
//   transport.fingerprint = (*cert)->Fingerprint();   // "sha-256 AB:CD:..."
//
// A Certificate is immutable once made and may be shared between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

// OpenSSL's handle types, kept out of this header.
struct x509_st;
struct evp_pkey_st;

namespace voxharbor::rtc {

// Certificate: a self-signed ECDSA P-256 certificate with its private key.
class Certificate {
 public:
  // Generate: a fresh key pair and certificate (valid from a day ago for 30
  // days, random serial, SHA-256 signature).
  static base::Result<std::shared_ptr<const Certificate>> Generate();

  ~Certificate() = default;
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // Fingerprint: "sha-256 " followed by the upper-case, colon-separated hex
  // of the certificate's SHA-256 digest (the SDP "a=fingerprint:" value).
  const std::string& Fingerprint() const { return fingerprint_; }

  // The OpenSSL objects (owned by the Certificate; do not free).
  x509_st* X509() const { return x509_.get(); }
  evp_pkey_st* Key() const { return key_.get(); }

 private:
  struct X509Free {
    void operator()(x509_st* p) const;
  };
  struct KeyFree {
    void operator()(evp_pkey_st* p) const;
  };
  Certificate() = default;
  std::unique_ptr<x509_st, X509Free> x509_;
  std::unique_ptr<evp_pkey_st, KeyFree> key_;
  std::string fingerprint_;
};

// CertificateFingerprint: the "sha-256 AB:CD:..." text of any certificate.
base::Result<std::string> CertificateFingerprint(x509_st* cert);

// FingerprintsEqual: whether two SDP fingerprint texts name the same digest:
// the hash names and the hex digits are compared without regard to letter
// case, surrounding white space is ignored. Empty texts never match.
bool FingerprintsEqual(std::string_view a, std::string_view b);

}  // namespace voxharbor::rtc
