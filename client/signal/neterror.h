// Error kinds of the network layers below the signaling connection, as
// the connection reports them: the socket call that failed, the operating
// system's error number, name resolution, time-outs and the TLS layer.
// ErrCode reads them; tests build chains of them to stand for failures
// that cannot be made on loopback.
//
//   base::Error err = base::MakeError<signal::OpError>(
//       "dial", "10.0.0.1:9987", base::MakeError<signal::ErrnoError>(EACCES));
//   // "dial tcp 10.0.0.1:9987: permission denied"
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace voxharbor::signal {

// OpError: a failed network operation: Op is "dial" (the connect), "read"
// or "write". Text: "<op> tcp <addr>: <cause>".
class OpError final : public base::ErrorBase {
 public:
  OpError(std::string op, std::string addr, base::Error err)
      : Op(std::move(op)), Addr(std::move(addr)), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<base::Error> Causes() const override { return {Err}; }

  std::string Op;
  std::string Addr;
  base::Error Err;
};

// ErrnoError: an operating-system error number (Linux values). Text: the
// system's description in lower case ("connection refused").
class ErrnoError final : public base::ErrorBase {
 public:
  explicit ErrnoError(int errnum) : Errno(errnum) {}
  std::string Message() const override;
  int Errno;
};

// DNSError: a failed name resolution. Text: "lookup <name>: <text>".
class DNSError final : public base::ErrorBase {
 public:
  DNSError(std::string name, std::string text) : Name(std::move(name)), Text(std::move(text)) {}
  std::string Message() const override { return "lookup " + Name + ": " + Text; }
  std::string Name;
  std::string Text;
};

// TimeoutError: an operation that ran past its limit; reports itself as a
// time-out. Text as given ("i/o timeout").
class TimeoutError final : public base::ErrorBase {
 public:
  explicit TimeoutError(std::string text = "i/o timeout") : Text(std::move(text)) {}
  std::string Message() const override { return Text; }
  std::string Text;
};

// TLSError: a failure of the TLS layer: a record that is not TLS, an alert
// from the peer, a refused or invalid certificate. Text: "tls: <text>".
class TLSError final : public base::ErrorBase {
 public:
  explicit TLSError(std::string text) : Text(std::move(text)) {}
  std::string Message() const override { return "tls: " + Text; }
  std::string Text;
};

// StatusError: an HTTP answer to the WebSocket upgrade other than 101.
// Text: "websocket: bad handshake (HTTP status <n>)".
class StatusError final : public base::ErrorBase {
 public:
  explicit StatusError(int status) : Status(status) {}
  std::string Message() const override;
  int Status;
};

}  // namespace voxharbor::signal
