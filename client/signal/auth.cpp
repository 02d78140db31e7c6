#include "client/signal/auth.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "base/c_handle.h"
#include "base/text.h"
#include "proto/messages.h"

namespace voxharbor::signal {

namespace {

// UIDs keep the first half of the digest: 128 bits are plenty to tell
// users apart and give a short id.
constexpr size_t kUIDBytes = 16;

using PKeyFree = base::CRelease<EVP_PKEY_free>;
using MDCtxFree = base::CRelease<EVP_MD_CTX_free>;

}  // namespace

std::string AuthMessage(std::string_view nonce, std::string_view certFP) {
  std::string out;
  out.reserve(kAuthTag.size() + nonce.size() + 1 + certFP.size());
  out += kAuthTag;
  out += nonce;
  out += '|';
  out += certFP;
  return out;
}

HelloSignature SignLogin(base::ByteView privateKey, std::string_view nonce, std::string_view certFP) {
  // A key of another length is a caller error; signing garbage would only
  // produce a login the server refuses, so stop loudly instead.
  if (privateKey.size() != kPrivateKeySize) std::abort();
  HelloSignature out;
  out.pubKey = base::Base64Encode(privateKey.subspan(32, kPublicKeySize));
  out.certFP = base::ToLowerASCII(certFP);

  const std::string text = AuthMessage(nonce, out.certFP);
  std::unique_ptr<EVP_PKEY, PKeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), 32));
  std::unique_ptr<EVP_MD_CTX, MDCtxFree> md(EVP_MD_CTX_new());
  uint8_t sig[kSignatureSize];
  size_t sigLen = sizeof sig;
  // Plain Ed25519: no digest, no context string.
  if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), sig, &sigLen, reinterpret_cast<const uint8_t*>(text.data()),
                     text.size()) != 1 ||
      sigLen != kSignatureSize) {
    std::abort();  // cannot fail for a well-formed 32-byte seed
  }
  out.sig = base::Base64Encode(base::ByteView(sig, sigLen));
  return out;
}

void SignHello(proto::Hello& hello, base::ByteView privateKey, std::string_view nonce,
               std::string_view certFP) {
  HelloSignature s = SignLogin(privateKey, nonce, certFP);
  hello.PubKey = std::move(s.pubKey);
  hello.CertFP = std::move(s.certFP);
  hello.Sig = std::move(s.sig);
}

std::string UIDFromPubKey(base::ByteView publicKey) {
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(publicKey.data(), publicKey.size(), md, &len, EVP_sha256(), nullptr);
  return base::Base64URLEncode(base::ByteView(md, kUIDBytes));
}

}  // namespace voxharbor::signal
