// Classification of connection failures into the short codes the user
// interface explains.
//
//   if (auto conn = signal::Conn::Dial(ctx, cfg); !conn.ok()) {
//     std::string code = signal::ErrCode(conn.error());   // "refused", "tls", ...
//   }
//
// The whole wrap chain is searched, every branch of a joined error too.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace voxharbor::signal {

// ErrCode gives one of "dns", "refused", "unreachable", "blocked_local",
// "timeout_connect", "timeout_tls", "timeout_hello", "tls", "forbidden",
// "server_busy", "bad_handshake", or "" (no error, a cancelled attempt, or
// nothing that applies).
std::string ErrCode(const base::Error& err);

// The tests ErrCode and the dial retry are built from.
namespace internal {
bool anyInChain(const base::Error& err, const std::function<bool(const base::Error&)>& test);
bool isTimeout(const base::Error& err);
bool isTLSError(const base::Error& err);
bool blockedLocal(const base::Error& err);
bool transientDialErr(const base::Error& err);
}  // namespace internal

}  // namespace voxharbor::signal
