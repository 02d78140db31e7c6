/*
 * Fills buffers from getrandom, with OpenSSL as the fallback, and builds the other helpers on
 * FillRandom. Functions returning an Error or Result pass a failure on to the caller, while those
 * returning plain values abort the process.
 */
#include "base/random.h"

#include <sys/random.h>

#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace voxharbor::base {

namespace {

[[noreturn]] void noRandomSource(const Error& err) {
  std::fprintf(stderr, "voxharbor: no cryptographic random source: %s\n", err.Message().c_str());
  std::abort();
}

}  // namespace

Error FillRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The kernel may deliver fewer bytes than asked, so done counts what has arrived and each pass
    // requests only the rest.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A kernel without getrandom (or a sandbox that forbids it): OpenSSL
    // finds another source.
    const std::size_t rest = out.size() - done;
    // RAND_bytes takes an int length, so a larger rest fails here rather than being narrowed by
    // the cast.
    if (rest > static_cast<std::size_t>(INT_MAX) ||
        RAND_bytes(out.data() + done, static_cast<int>(rest)) != 1) {
      return NewError("random: no random source available");
    }
    return {};
  }
  return {};
}

Result<Bytes> RandomBytes(std::size_t n) {
  Bytes out(n);
  if (Error err = FillRandom(out); err) return err;
  return out;
}

std::uint64_t RandomUint64() {
  std::uint8_t b[8];
  if (Error err = FillRandom(b); err) noRandomSource(err);
  std::uint64_t v;
  std::memcpy(&v, b, sizeof v);
  return v;
}

std::string RandomHex(std::size_t n) {
  Bytes b(n);
  if (Error err = FillRandom(b); err) noRandomSource(err);
  return HexEncode(b);
}

std::string RandomID() { return RandomHex(8); }

}  // namespace voxharbor::base
