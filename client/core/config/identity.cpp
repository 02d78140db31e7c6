/*
 * Derives Ed25519 key pairs from 32-byte seeds through OpenSSL and converts them to and from text.
 * New keys, decoded seeds and imported text all pass through KeyFromSeed, which puts the seed and
 * then the public key into one 64-byte array. Export writes the seed alone, since the public half
 * can be derived again. Bad text comes back as an error, while a failing library or random source
 * ends the process.
 */
#include "client/core/config/identity.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/c_handle.h"
#include "base/random.h"
#include "base/text.h"

namespace voxharbor::core {

const base::Error kErrNotIdentity = base::NewError("not a voxharbor identity");
const base::Error kErrInvalidIdentityKey = base::NewError("invalid identity key");

namespace {
using PKeyFree = base::CRelease<EVP_PKEY_free>;

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "voxharbor: %s\n", what);
  std::abort();
}
}  // namespace

IdentityKey KeyFromSeed(base::ByteView seed) {
  IdentityKey key;
  std::unique_ptr<EVP_PKEY, PKeyFree> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  // Any 32 bytes are a valid Ed25519 seed; failure here means OpenSSL lost
  // its Ed25519 implementation, and no identity can be made at all.
  if (!pkey) fatal("identity: Ed25519 key derivation unavailable");
  // On entry the room in the upper half of the array, on return the bytes written.
  size_t len = 32;
  if (EVP_PKEY_get_raw_public_key(pkey.get(), key.bytes.data() + 32, &len) != 1 || len != 32) {
    fatal("identity: Ed25519 public key derivation failed");
  }
  std::copy(seed.begin(), seed.end(), key.bytes.begin());
  return key;
}

base::Result<IdentityKey> DecodeSeed(std::string_view text) {
  auto raw = base::Base64Decode(base::TrimSpace(text));
  // Keeps KeyFromSeed's precondition: a seed of 31 bytes would give a null key there and abort the
  // process instead of returning an error.
  if (!raw.ok() || raw->size() != 32) return kErrInvalidIdentityKey;
  return KeyFromSeed(base::ByteView(raw->data(), raw->size()));
}

IdentityKey NewIdentityKey() {
  std::array<uint8_t, 32> seed{};
  if (auto err = base::FillRandom(seed); err) fatal("identity: no random source for a new key");
  IdentityKey key = KeyFromSeed(seed);
  // The key has its own copy by now. A plain memset of a dying local could be optimised away;
  // OPENSSL_cleanse is not.
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

std::string ExportIdentityText(const IdentityKey& key) {
  return std::string(kIdentityPrefix) + base::Base64Encode(key.Seed());
}

base::Result<IdentityKey> ParseIdentityText(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.substr(0, kIdentityPrefix.size()) != kIdentityPrefix) return kErrNotIdentity;
  return DecodeSeed(t.substr(kIdentityPrefix.size()));
}

}  // namespace voxharbor::core
