/*
 * Decides whether a server's TLS certificate is acceptable and hooks that decision into OpenSSL's
 * handshake. TLSConfig bundles the caller's check, and ApplyTLSConfig registers
 * certVerifyCallback, which gathers the presented chain during the handshake and hands it to the
 * check. The check is expected to call VerifyServer, which tries the trusted roots first, then the
 * pin, then first use. OpenSSL keeps errors in a queue per thread, so the functions here empty it
 * after calls that may fail; otherwise a later TLS call could report a stale error as its own.
 */
#include "client/signal/cert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "base/c_handle.h"
#include "base/codec.h"
#include "base/text.h"
#include "client/signal/address.h"

namespace voxharbor::signal {

const base::Error ErrNoCertificate = base::NewError("server sent no certificate");

namespace {

// Fingerprints in messages are cut to this many characters and "…"; the
// full value stays in the error's fields for the user's prompt.
constexpr size_t kShortFingerprint = 16;

std::string shortFP(const std::string& fp) {
  // Fingerprints are ASCII hex, so bytes and characters agree.
  if (fp.size() <= kShortFingerprint) return fp;
  return fp.substr(0, kShortFingerprint) + "\u2026";
}

// Accepts lower-case digits only; NormalizeFingerprint converts upper case before it asks.
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

using StoreCtxFree = base::CRelease<X509_STORE_CTX_free>;
// Frees the list but not the certificates in it, because those are borrowed from the PeerChain and
// hold no reference of their own here.
struct StackFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};

// The system's trusted roots, loaded once.
X509_STORE* systemRoots() {
  // Initialized on first use, which C++ guarantees to happen once even with several threads, and
  // kept until the process ends. If the store cannot be made, the null pointer stays and
  // chainValid answers false.
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    if (s) X509_STORE_set_default_paths(s);
    ERR_clear_error();
    return s;
  }();
  return store;
}

// False means only that no trusted root vouches for the certificate, setup failures included;
// VerifyServer then turns to the pin. The chain must have a non-null leaf at index 0, which
// VerifyServer checks first.
bool chainValid(X509_STORE* store, std::string_view host, const PeerChain& chain) {
  if (!store) return false;
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  if (!untrusted) return false;
  // Starts at 1 because the leaf is passed separately. The other certificates only help to build a
  // path and gain no trust from being presented.
  for (size_t i = 1; i < chain.certs.size(); ++i) sk_X509_push(untrusted.get(), chain.certs[i]);
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, chain.certs[0], untrusted.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // Without this flag OpenSSL falls back to the subject's common name when a certificate lists no
  // DNS names.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  std::string h(host);
  bool setOK;
  // The two kinds are matched against different entries of the certificate: an IP host against its
  // IP addresses, a name against its DNS names.
  if (ParseIP(h)) {
    setOK = X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str()) == 1;
  } else {
    setOK = X509_VERIFY_PARAM_set1_host(param, h.data(), h.size()) == 1;
  }
  // Verification must not run if the host could not be set, since the chain would then be judged
  // without any host to match.
  bool ok = setOK && X509_verify_cert(ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

// The verification callback: runs instead of the library's chain check,
// once, with the whole presented chain.
int certVerifyCallback(X509_STORE_CTX* storeCtx, void* arg) {
  const auto* settings = static_cast<const TLSSettings*>(arg);
  PeerChain chain;
  // The list OpenSSL calls untrusted is what the server sent, leaf first. Its certificates stay
  // owned by OpenSSL, so the chain must not be kept after the callback.
  if (STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(storeCtx)) {
    for (int i = 0; i < sk_X509_num(presented); ++i) chain.certs.push_back(sk_X509_value(presented, i));
  }
  if (chain.certs.empty()) {
    if (X509* leaf = X509_STORE_CTX_get0_cert(storeCtx)) chain.certs.push_back(leaf);
  }
  base::Error err;
  // The callback is called from C code, through which an exception must not pass, so a throwing
  // check becomes a refusal.
  try {
    err = settings->check ? settings->check(chain) : base::Error();
  } catch (...) {
    err = base::NewError("certificate check failed");
  }
  if (err) {
    // OpenSSL derives the alert from this code and also keeps it as the connection's verify
    // result; the 0 returned is what fails the handshake.
    X509_STORE_CTX_set_error(storeCtx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(storeCtx, X509_V_OK);
  return 1;
}

}  // namespace

std::string CertChangedError::Message() const {
  return "server certificate of " + Address + " changed (pinned " + shortFP(OldFP) + ", got " +
         shortFP(NewFP) + ")";
}

std::string Fingerprint(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), md, &len, EVP_sha256(), nullptr);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string Fingerprint(X509* cert) {
  // A null pointer makes i2d_X509 allocate the buffer itself, which must then be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  if (len <= 0) {
    ERR_clear_error();
    return {};
  }
  std::string fp = Fingerprint(std::string_view(reinterpret_cast<const char*>(der), size_t(len)));
  OPENSSL_free(der);
  return fp;
}

std::string NormalizeFingerprint(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  std::string out;
  out.reserve(64);
  // A colon-separated fingerprint of 95 characters, 64 digits and 31 colons, shrinks to 64 here.
  // Any other character voids the whole text, and the 65th digit ends the loop early.
  for (char c : t) {
    if (c == ':' || c == ' ') continue;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!isHex(c)) return {};
    out += c;
    if (out.size() > 64) return {};
  }
  return out.size() == 64 ? out : std::string();
}

CertPool::CertPool() : store_(X509_STORE_new()) {}
CertPool::~CertPool() { X509_STORE_free(store_); }

void CertPool::AddCert(X509* cert) {
  X509_STORE_add_cert(store_, cert);  // takes its own reference
  ERR_clear_error();                  // a duplicate is not a failure
}

base::Error CertPool::AddPEM(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (!bio) return OpenSSLError("read certificates");
  int added = 0;
  // A null result means either the end of the text or a block that does not parse, so the count
  // decides about success. Even a normal end leaves an error in the queue, which is cleared after
  // the loop.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    AddCert(cert);
    // The store holds its own reference by now, so the one from parsing is dropped.
    X509_free(cert);
    ++added;
  }
  BIO_free(bio);
  ERR_clear_error();
  if (added == 0) return base::NewError("no certificate found in PEM text");
  return {};
}

// The order of the tests matters: a chain valid for the host is accepted before the pin is looked
// at, so a server with a CA certificate can renew it without a change being reported.
Verification VerifyServer(std::string_view address, std::string_view host, std::string_view pin,
                          const Roots& roots, const PeerChain& chain) {
  Verification v;
  if (chain.certs.empty() || chain.certs[0] == nullptr) {
    v.err = ErrNoCertificate;
    return v;
  }
  // Set before any verdict, so that callers get the fingerprint with a refusal as well.
  v.fp = Fingerprint(chain.certs[0]);
  if (chainValid(roots ? roots->store() : systemRoots(), host, chain)) {
    v.verified = std::string(kVerifiedCA);
    return v;
  }
  // An empty or malformed pin normalizes to "" and counts as no pin, which gives "new" rather than
  // an error.
  std::string normPin = NormalizeFingerprint(pin);
  if (normPin.empty()) {
    v.verified = std::string(kVerifiedNew);
    return v;
  }
  if (normPin == v.fp) {
    v.verified = std::string(kVerifiedPinned);
    return v;
  }
  v.err = base::MakeError<CertChangedError>(std::string(address), normPin, v.fp);
  return v;
}

TLSSettings TLSConfig(std::string_view host, CheckFn check) {
  TLSSettings s;
  // The server name extension carries DNS names only, so an IP host leaves the field empty and
  // ApplyTLSConfig sends none.
  if (!ParseIP(host)) s.serverName = std::string(host);
  s.check = std::move(check);
  return s;
}

std::shared_ptr<SSL_CTX> NewClientContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  return std::shared_ptr<SSL_CTX>(ctx, SSL_CTX_free);
}

base::Error ApplyTLSConfig(SSL_CTX* ctx, SSL* ssl, const TLSSettings& settings) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return OpenSSLError("tls settings");
  // SSL_VERIFY_PEER: under SSL_VERIFY_NONE a refusal of the callback would
  // be ignored and the handshake would go on.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // OpenSSL stores this pointer, not a copy, and the callback reads it during the handshake. The
  // cast only satisfies the void* parameter; the callback turns it back into a const pointer.
  SSL_CTX_set_cert_verify_callback(ctx, certVerifyCallback, const_cast<TLSSettings*>(&settings));
  // A connection copies the verify mode from its context when it is created, so changing the
  // context alone would not reach this one.
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  if (!settings.serverName.empty() &&
      SSL_set_tlsext_host_name(ssl, settings.serverName.c_str()) != 1) {
    return OpenSSLError("tls server name");
  }
  if (!settings.alpn.empty()) {
    // The wire form puts one length byte before each name: "http/1.1" becomes the byte 8 and then
    // its 8 characters. That is why a name must have 1 to 255 bytes.
    std::string wire;
    for (const std::string& p : settings.alpn) {
      if (p.empty() || p.size() > 255) return base::NewError("tls settings: invalid application protocol");
      wire += char(p.size());
      wire += p;
    }
    // SSL_set_alpn_protos returns 0 on success.
    if (SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                            unsigned(wire.size())) != 0) {
      return OpenSSLError("tls application protocol");
    }
  }
  return {};
}

base::Error OpenSSLError(std::string_view prefix) {
  // Takes the oldest entry, usually the one closest to the cause; the later ones are discarded
  // below.
  unsigned long code = ERR_get_error();
  std::string text(prefix);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  } else {
    text += ": unknown TLS library failure";
  }
  ERR_clear_error();
  return base::NewError(text);
}

}  // namespace voxharbor::signal
