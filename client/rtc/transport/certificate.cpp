/*
 * Makes a self-signed P-256 certificate with its key, and computes and compares SHA-256
 * fingerprints in the text form SDP carries. Generate keeps key and certificate in local owning
 * handles while it fills in, signs and digests the certificate, and moves them into the shared
 * object last, so a failure on the way returns an error and frees both.
 */
#include "client/rtc/transport/certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cctype>

#include "base/c_handle.h"

namespace voxharbor::rtc {
namespace {

// Days the certificate stays valid; it lives only as long as its connection.
constexpr int kValidDays = 30;

using PkeyFree = base::CRelease<EVP_PKEY_free>;
using X509Free = base::CRelease<X509_free>;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

void Certificate::X509Free::operator()(x509_st* p) const { X509_free(p); }
void Certificate::KeyFree::operator()(evp_pkey_st* p) const { EVP_PKEY_free(p); }

base::Result<std::shared_ptr<const Certificate>> Certificate::Generate() {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) return base::NewError("rtc: certificate key generation failed");
  std::unique_ptr<::X509, X509Free> x(X509_new());
  if (!x) return base::NewError("rtc: certificate allocation failed");

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return base::NewError("rtc: certificate serial failed");
  // With the top bit clear the DER encoding needs no leading zero byte, so the serial stays within
  // 16 bytes.
  serial[0] &= 0x7f;  // a positive serial
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // Each later step runs only while ok holds, so one check before the digest covers them all.
  // Version 2 means X.509 v3, as the field counts from zero.
  bool ok = bn != nullptr && X509_set_version(x.get(), 2) == 1 &&
            BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get())) != nullptr;
  BN_free(bn);
  // Validity starts a day in the past, so a peer whose clock runs up to a day behind still finds
  // it valid.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(x.get()), -24L * 3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(x.get()), long{kValidDays} * 24 * 3600) != nullptr &&
       X509_set_pubkey(x.get(), key.get()) == 1;
  // The name is owned by the certificate and must not be freed; it also serves as issuer, which
  // makes the certificate self-signed.
  X509_NAME* name = X509_get_subject_name(x.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("voxharbor"), -1,
                                        -1, 0) == 1 &&
       X509_set_issuer_name(x.get(), name) == 1 && X509_sign(x.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return base::NewError("rtc: certificate signing failed");

  auto fp = CertificateFingerprint(x.get());
  if (!fp.ok()) return fp.error();
  std::shared_ptr<Certificate> cert(new Certificate());
  // release() hands the pointers over, so each is freed once, by the finished object.
  cert->x509_.reset(x.release());
  cert->key_.reset(key.release());
  cert->fingerprint_ = std::move(*fp);
  return std::shared_ptr<const Certificate>(std::move(cert));
}

base::Result<std::string> CertificateFingerprint(x509_st* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (cert == nullptr || X509_digest(cert, EVP_sha256(), md, &len) != 1) {
    return base::NewError("rtc: certificate digest failed");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "sha-256 ";
  // Two hex digits per byte with colons between, so 0xAB, 0x01 gives AB:01; the 32 bytes of
  // SHA-256 make 95 characters after the prefix.
  for (unsigned int i = 0; i < len; i++) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

bool FingerprintsEqual(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  // Two empty fingerprints do not count as equal, so a missing one cannot match.
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    // The cast matters because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace voxharbor::rtc
