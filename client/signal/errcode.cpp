/*
 * Reduces an error chain to a short code, or to "" when no rule fits. The type and errno questions
 * go through walk, which searches the causes depth first, so a cause counts however deeply it is
 * wrapped. ErrCode returns at the first rule that matches, so their order matters: cancellation,
 * then name resolution and system errors, then the stage of the DialError, then general handshake
 * and TLS failures.
 */
#include "client/signal/errcode.h"

#include <cerrno>

#include "base/context.h"
#include "client/signal/cert.h"
#include "client/signal/conn.h"
#include "client/signal/neterror.h"

namespace voxharbor::signal {

namespace internal {

namespace {

// Deep chains are not expected; the bound stops a runaway walk.
constexpr int kMaxDepth = 100;

// Tests an error before its causes and stops at the first hit. The root has depth 0, so anything
// below depth 100 counts as not found.
bool walk(const base::Error& err, const std::function<bool(const base::Error&)>& test, int depth) {
  if (!err || depth > kMaxDepth) return false;
  if (test(err)) return true;
  for (const base::Error& cause : err.get()->Causes()) {
    if (walk(cause, test, depth + 1)) return true;
  }
  return false;
}

bool holdsErrno(const base::Error& err, std::initializer_list<int> numbers) {
  return anyInChain(err, [&](const base::Error& e) {
    const auto* en = dynamic_cast<const ErrnoError*>(e.get());
    if (!en) return false;
    for (int n : numbers) {
      if (en->Errno == n) return true;
    }
    return false;
  });
}

bool holdsKind(const base::Error& err, auto pred) {
  return anyInChain(err, [&](const base::Error& e) { return pred(e.get()); });
}

bool failedConnect(const base::Error& err) {
  return holdsKind(err, [](const base::ErrorBase* e) {
    const auto* op = dynamic_cast<const OpError*>(e);
    return op && op->Op == "dial";
  });
}

}  // namespace

bool anyInChain(const base::Error& err, const std::function<bool(const base::Error&)>& test) {
  return walk(err, test, 0);
}

bool isTimeout(const base::Error& err) {
  if (base::Is(err, base::kErrDeadlineExceeded) || base::Is(err, ErrRequestTimeout)) return true;
  if (holdsErrno(err, {ETIMEDOUT})) return true;
  return holdsKind(err, [](const base::ErrorBase* e) { return dynamic_cast<const TimeoutError*>(e) != nullptr; });
}

bool isTLSError(const base::Error& err) {
  if (base::Is(err, ErrNoCertificate)) return true;
  return holdsKind(err, [](const base::ErrorBase* e) { return dynamic_cast<const TLSError*>(e) != nullptr; });
}

bool blockedLocal(const base::Error& err) {
  // Needs the failed connect as well: EACCES from a read does not count.
  return failedConnect(err) && holdsErrno(err, {EACCES, EPERM});
}

bool transientDialErr(const base::Error& err) {
  return failedConnect(err) && holdsErrno(err, {EADDRINUSE, EADDRNOTAVAIL, ENOBUFS});
}

}  // namespace internal

std::string ErrCode(const base::Error& err) {
  using namespace internal;
  if (!err) return "";
  // Comes before the other rules, so an attempt both cancelled and refused gives no code.
  if (base::Is(err, base::kErrCanceled)) return "";
  if (holdsKind(err, [](const base::ErrorBase* e) { return dynamic_cast<const DNSError*>(e) != nullptr; })) {
    return "dns";
  }
  if (holdsErrno(err, {ECONNREFUSED})) return "refused";
  if (holdsErrno(err, {ENETUNREACH, EHOSTUNREACH, ENETDOWN, EHOSTDOWN})) return "unreachable";
  if (blockedLocal(err)) return "blocked_local";
  if (const DialError* de = base::As<DialError>(err)) {
    // Searched from err, not from de, so a time-out in another branch of a join counts too.
    const bool timeout = isTimeout(err);
    if (de->Stage == kStageLogin && timeout) return "timeout_hello";
    if (de->Stage == kStageTCP && timeout) return "timeout_connect";
    // This stage always returns here; the others can fall through to the rules after the block.
    if (de->Stage == kStageTLS) return timeout ? "timeout_tls" : "tls";
    if (de->Stage == kStageUpgrade) {
      // Status 0 means no HTTP refusal was recorded, so only then can a time-out decide.
      if (de->Status == 0 && timeout) return "timeout_hello";
      if (de->Status == 403) return "forbidden";
      if (de->Status == 429 || de->Status == 503) return "server_busy";
      if (de->Status != 0) return "bad_handshake";
    }
    if (de->Stage == kStageHello && timeout) return "timeout_hello";
  }
  if (base::Is(err, ErrBadHandshake)) return "bad_handshake";
  if (isTLSError(err)) return "tls";
  return "";
}

}  // namespace voxharbor::signal
