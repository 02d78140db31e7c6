// Identity keys: the user's Ed25519 key pair, its seed encodings and the
// export text.
//
//   IdentityKey key = NewIdentityKey();
//   std::string text = ExportIdentityText(key);   // "voxharbor-id1:" + 44 Base64 chars
//   base::Result<IdentityKey> back = ParseIdentityText(text);
//
// Everything here is pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/codec.h"
#include "base/error.h"

namespace voxharbor::core {

// IdentityKey: the 64-byte Ed25519 private key, the 32-byte seed followed
// by the 32-byte public key.
struct IdentityKey {
  std::array<uint8_t, 64> bytes{};

  base::ByteView Seed() const { return base::ByteView(bytes.data(), 32); }
  base::ByteView PublicKey() const { return base::ByteView(bytes.data() + 32, 32); }
  base::ByteView Private() const { return base::ByteView(bytes.data(), 64); }
  friend bool operator==(const IdentityKey&, const IdentityKey&) = default;
};

// kIdentityPrefix begins the export text.
inline constexpr std::string_view kIdentityPrefix = "voxharbor-id1:";

extern const base::Error kErrNotIdentity;         // "not a voxharbor identity"
extern const base::Error kErrInvalidIdentityKey;  // "invalid identity key"

// KeyFromSeed derives the key pair from a 32-byte seed (Ed25519 standard).
// REQUIRES: seed.size() == 32.
IdentityKey KeyFromSeed(base::ByteView seed);

// DecodeSeed trims white space, decodes standard padded Base64 and derives
// the key; anything but exactly 32 bytes is kErrInvalidIdentityKey.
base::Result<IdentityKey> DecodeSeed(std::string_view text);

// NewIdentityKey makes a key pair from the system's random source. Without
// a random source the process ends: a guessable identity is worse than none.
IdentityKey NewIdentityKey();

// ExportIdentityText: "voxharbor-id1:" and the seed in standard Base64 (58
// characters).
std::string ExportIdentityText(const IdentityKey& key);

// ParseIdentityText reads an export text: white space around it (and
// around its Base64 part) is accepted; a wrong prefix is kErrNotIdentity, a
// bad seed kErrInvalidIdentityKey.
base::Result<IdentityKey> ParseIdentityText(std::string_view text);

}  // namespace voxharbor::core
