// Server certificates: fingerprints, pins, the acceptance verdict and the
// TLS client settings shared by every TLS connection to a server.
//
// A server certificate is accepted when its chain is valid for the host
// ("ca"), when it equals the pinned fingerprint ("pinned"), or, with no
// usable pin, on first use ("new"). Anything else is refused with a
// CertChangedError that carries both fingerprints.
//
//   auto settings = signal::TLSConfig(host, [&](const signal::PeerChain& chain) {
//     auto v = signal::VerifyServer(address, host, pin, roots, chain);
//     return v.err;
//   });
//   signal::ApplyTLSConfig(ssl_ctx, ssl, settings);  // refusals abort the handshake
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace voxharbor::signal {

// ErrNoCertificate: the server presented no certificate.
extern const base::Error ErrNoCertificate;

// Verified: how a server certificate was accepted; empty when refused.
inline constexpr std::string_view kVerifiedCA = "ca";
inline constexpr std::string_view kVerifiedPinned = "pinned";
inline constexpr std::string_view kVerifiedNew = "new";

// CertChangedError (ErrCertChanged): the server's certificate differs from
// the one pinned for this address. Text:
// "server certificate of <address> changed (pinned <old…>, got <new…>)",
// each fingerprint cut to 16 characters and "…"; the fields keep them whole.
class CertChangedError final : public base::ErrorBase {
 public:
  CertChangedError(std::string address, std::string oldFP, std::string newFP)
      : Address(std::move(address)), OldFP(std::move(oldFP)), NewFP(std::move(newFP)) {}
  std::string Message() const override;

  std::string Address;
  std::string OldFP;  // the pin, in normal form
  std::string NewFP;  // what the server presented
};
using ErrCertChanged = CertChangedError;

// Fingerprint: SHA-256 of DER bytes as 64 lower-case hex digits.
std::string Fingerprint(std::string_view der);
// Fingerprint of a parsed certificate (of its DER encoding).
std::string Fingerprint(X509* cert);

// NormalizeFingerprint: trims white space, drops ':' and blanks, lower-cases;
// gives the result when it is exactly 64 hex digits, else "".
std::string NormalizeFingerprint(std::string_view text);

// CertPool: a set of trusted root certificates. Shared and immutable once
// built; safe to use from several connections at once.
class CertPool {
 public:
  CertPool();
  ~CertPool();
  CertPool(const CertPool&) = delete;
  CertPool& operator=(const CertPool&) = delete;

  // AddPEM adds every certificate of a PEM text; an error when none parses.
  base::Error AddPEM(std::string_view pem);
  // AddCert adds one certificate (the pool takes its own reference).
  void AddCert(X509* cert);

  X509_STORE* store() const { return store_; }

 private:
  X509_STORE* store_;
};
using Roots = std::shared_ptr<const CertPool>;

// PeerChain: the certificates the server presented, leaf first. The
// pointers are borrowed for the duration of the check.
struct PeerChain {
  std::vector<X509*> certs;
};

// Verification is the result of VerifyServer.
struct Verification {
  std::string fp;        // fingerprint of the leaf; empty without certificate
  std::string verified;  // kVerifiedCA / kVerifiedPinned / kVerifiedNew, or ""
  base::Error err;       // ErrNoCertificate, a CertChangedError, or null
};

// VerifyServer decides whether a server certificate is accepted. roots null
// means the system's trusted roots. The chain is checked against host (an
// IP host against the certificate's IP addresses, never the subject CN),
// at the current time, for server authentication.
Verification VerifyServer(std::string_view address, std::string_view host,
                          std::string_view pin, const Roots& roots, const PeerChain& chain);

// CheckFn: called once per handshake when the server's certificates have
// arrived; a non-null error aborts the handshake.
using CheckFn = std::function<base::Error(const PeerChain&)>;

// TLSSettings: the client settings for one server. TLS 1.2 minimum, the
// library's own chain and name check replaced by check.
struct TLSSettings {
  std::string serverName;         // "" for IP hosts: no SNI for addresses
  std::vector<std::string> alpn;  // application protocols, in preference order
  CheckFn check;
};

// TLSConfig gives the settings for a server host: server name = host unless
// host is an IP address, no application protocols (the signaling
// connection adds "http/1.1").
TLSSettings TLSConfig(std::string_view host, CheckFn check);

// ApplyTLSConfig installs the settings on a context and a connection made
// from it: minimum TLS 1.2, SSL_VERIFY_PEER with the check as the
// certificate verification (a refusal fails the handshake with an alert),
// SNI and ALPN. The context must serve only this connection (the check is
// stored on the context). REQUIRES: ctx and ssl not null; settings outlive
// the handshake.
base::Error ApplyTLSConfig(SSL_CTX* ctx, SSL* ssl, const TLSSettings& settings);

// NewClientContext makes an SSL_CTX for one client connection.
std::shared_ptr<SSL_CTX> NewClientContext();

// OpenSSLError drains the thread's OpenSSL error queue into an error with
// the given prefix ("prefix: library text").
base::Error OpenSSLError(std::string_view prefix);

}  // namespace voxharbor::signal
