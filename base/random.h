// Cryptographic random numbers from the kernel's random source.
//
//   std::string id = base::RandomID();         // "9f86d081884c7d65"
//   std::string token = base::RandomHex(16);   // 32 hex digits
//   base::Bytes key(32); if (auto err = base::FillRandom(key); err) ...
//
// All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/codec.h"
#include "base/error.h"

namespace voxharbor::base {

// FillRandom fills out with cryptographically secure random bytes. It fails
// only when the system offers no random source.
Error FillRandom(std::span<std::uint8_t> out);

// RandomBytes returns n random bytes.
Result<Bytes> RandomBytes(std::size_t n);

// RandomUint64 returns a random 64-bit number. Like RandomHex and RandomID
// it cannot fail: without a working random source (which Linux always has
// once booted) the process ends rather than hand out guessable values.
std::uint64_t RandomUint64();

// RandomHex returns n random bytes as 2n lower-case hexadecimal digits.
std::string RandomHex(std::size_t n);

// RandomID returns 8 random bytes as 16 lower-case hexadecimal digits: the
// id of bookmarks and whisper lists and the nonce of chat messages.
std::string RandomID();

}  // namespace voxharbor::base
