// The login signature and user ids.
//
// A user is an Ed25519 key pair; the user id on every server is derived
// from the public key. At login the client signs the server's challenge
// together with the certificate fingerprint it saw in the TLS handshake:
//
//   proto::Hello hello{...};
//   signal::SignHello(hello, identity.privateKey, conn.ServerHello().Nonce, conn.CertFP());
//   std::string uid = signal::UIDFromPubKey(publicKey);   // 22 characters
//
// Signing never logs anything: the key and the hello stay out of logs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/codec.h"

namespace voxharbor::proto {
struct Hello;
}

namespace voxharbor::signal {

// Sizes of the Ed25519 keys: the private key is the 32-byte seed followed
// by the 32-byte public key.
inline constexpr size_t kPrivateKeySize = 64;
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

// The tag that opens every signed login text, protocol kind and version.
inline constexpr std::string_view kAuthTag = "voxharbor-auth-v1|";

// AuthMessage: "voxharbor-auth-v1|" + nonce + "|" + certFP, nothing added.
std::string AuthMessage(std::string_view nonce, std::string_view certFP);

// HelloSignature: the three fields that the signature fills in a hello.
struct HelloSignature {
  std::string pubKey;  // standard Base64 of the public key, 44 characters
  std::string certFP;  // the fingerprint in lower case, 64 characters
  std::string sig;     // standard Base64 of the signature, 88 characters
};

// SignLogin computes the hello's signature fields: the fingerprint is
// lower-cased in the field and in the signed text alike; the nonce is used
// exactly as given. REQUIRES: privateKey is 64 bytes (seed + public key).
HelloSignature SignLogin(base::ByteView privateKey, std::string_view nonce, std::string_view certFP);

// SignHello fills "pubKey", "certFp" and "sig" of hello and leaves every
// other field as it is. REQUIRES: privateKey is 64 bytes.
void SignHello(proto::Hello& hello, base::ByteView privateKey, std::string_view nonce,
               std::string_view certFP);

// UIDFromPubKey: the first 16 bytes of SHA-256 of the public key in
// URL-safe Base64 without padding (22 characters).
std::string UIDFromPubKey(base::ByteView publicKey);

}  // namespace voxharbor::signal
