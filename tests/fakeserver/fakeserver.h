// FakeServer: an in-process, scriptable server for tests of the client's
// server link. It listens on 127.0.0.1 (a random port) and speaks the
// server side over real TLS and a real WebSocket at "/ws".
//
//   fakeserver::FakeServer server;                 // self-signed loopback certificate
//   signal::Config cfg;
//   cfg.Address = server.Address();                // "127.0.0.1:PORT"
//   auto conn = signal::Conn::Dial(ctx, cfg);      // gets a "server.hello"
//   auto session = server.Accept();                // the server side of that link
//   auto req = session->NextEnvelope();            // {"t":..,"id":..,"d":..} from the client
//   session->Reply(req->id, R"({"x":1})");         // "ok" with that call number
//   session->ReplyError(req->id, "forbidden", "no");
//   session->Event("user.join", R"({...})");       // an event (no "id")
//   session->Close();                              // graceful WebSocket close
//
// Each new connection follows the current Behavior (SetBehavior): a normal
// session, or a failure at one dial stage (plain text instead of TLS, no
// TLS handshake, an upgrade answered with an HTTP status, no server hello,
// a chosen first message). Certificates can be swapped between
// connections (SetCertificate). Everything runs on the server's own I/O
// thread; the methods below are thread-safe and never block longer than
// their timeout.
//
// Sessions record what the client sent (messages, WebSocket pings, the
// close code), verify a signed hello independently of the client's code
// (VerifyHello), and can stall (StopReading) or drop the link (Abort).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/fakeserver/file_endpoint.h"
#include "tests/fakeserver/testcert.h"

namespace voxharbor::fakeserver {

using namespace std::chrono_literals;

// Behavior: what the server does with the next connections.
struct Behavior {
  enum class Kind {
    kNormal,         // TLS, upgrade, server hello, then a session
    kPlainText,      // no TLS: answers with plain HTTP text and closes
    kStallTLS,       // accepts TCP, never answers the TLS handshake
    kStallUpgrade,   // completes TLS, never answers the upgrade request
    kUpgradeStatus,  // answers the upgrade with `status` (and `location`)
    kNoHello,        // upgrades, then sends nothing (a session still forms)
  };
  Kind kind = Kind::kNormal;
  int status = 0;
  std::string location;
  // The first message of a session; empty: a "server.hello" with
  // `version` and a random nonce.
  std::optional<std::string> firstMessage;
  bool firstBinary = false;
  int64_t version = 1;
  bool passwordRequired = false;
};

// Frame: one message from the client.
struct Frame {
  bool text = true;
  std::string data;
};

// Envelope: a client message split into its members (d as raw JSON text).
struct Envelope {
  std::string t;
  uint32_t id = 0;
  std::string d;  // "" when absent
};

class Session {
 public:
  virtual ~Session() = default;

  // The nonce sent in this session's server hello ("" with a custom first
  // message).
  virtual std::string Nonce() const = 0;
  // The fingerprint of the certificate this session presented.
  virtual std::string CertFP() const = 0;
  // Headers of the upgrade request.
  virtual std::string UserAgent() const = 0;  // "" when absent
  virtual bool HadUserAgent() const = 0;
  virtual std::string Path() const = 0;

  // Next waits for the next message from the client; nullopt after the
  // timeout or once the link is closed and everything was read.
  virtual std::optional<Frame> Next(std::chrono::milliseconds timeout = 5000ms) = 0;
  // NextEnvelope is Next for a text message in envelope form; nullopt also
  // when the message does not parse.
  std::optional<Envelope> NextEnvelope(std::chrono::milliseconds timeout = 5000ms);
  // NextOf skips messages until one of type t arrives (pings, say).
  std::optional<Envelope> NextOf(std::string_view t, std::chrono::milliseconds timeout = 5000ms);

  // SendText / SendBinary queue one message; false once closed.
  virtual bool SendText(std::string text) = 0;
  virtual bool SendBinary(std::string data) = 0;
  // Reply: {"t":"ok","id":id,"d":d} (no "d" when empty).
  bool Reply(uint32_t id, const std::string& d = "");
  // ReplyError: {"t":"err","id":id,"d":{"code":..,"msg":..}}.
  bool ReplyError(uint32_t id, const std::string& code, const std::string& msg = "");
  // Event: {"t":t,"d":d}.
  bool Event(const std::string& t, const std::string& d = "");

  // StopReading stops reading from the socket: the client's writes back up
  // and WebSocket pings go unanswered.
  virtual void StopReading() = 0;
  // Close starts the WebSocket closing handshake with code.
  virtual void Close(uint16_t code = 1000) = 0;
  // Abort closes the TCP connection at once.
  virtual void Abort() = 0;
  // WaitClosed waits until the link has ended; true when it did.
  virtual bool WaitClosed(std::chrono::milliseconds timeout = 5000ms) = 0;
  // CloseCode: the close code the client sent, 0 when none (yet).
  virtual int CloseCode() const = 0;
  // PingsReceived: WebSocket ping frames from the client.
  virtual int PingsReceived() const = 0;

  // VerifyHello checks a "hello" payload the way a server does: "pubKey"
  // is 32 bytes of standard Base64, "certFp" equals this session's
  // certificate fingerprint, and "sig" is a valid Ed25519 signature of
  // "voxharbor-auth-v1|" + nonce + "|" + certFp. Empty: valid; else why not.
  std::string VerifyHello(const std::string& d) const;
};

class FakeServer {
 public:
  // A server with a self-signed certificate for localhost, 127.0.0.1, ::1.
  FakeServer();
  // listenIP: "127.0.0.1" or "::1".
  explicit FakeServer(TestCert leaf, std::vector<TestCert> chain = {},
                      const std::string& listenIP = "127.0.0.1");
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Address: "127.0.0.1:PORT" (or "[::1]:PORT").
  std::string Address() const;
  uint16_t Port() const;

  // SetCertificate: the leaf (and intermediates) that later connections
  // present.
  void SetCertificate(TestCert leaf, std::vector<TestCert> chain = {});
  TestCert Certificate() const;
  void SetBehavior(Behavior b);
  // SetFileEndpoint: requests for "/api/files..." on later connections go
  // to this endpoint (without one they get 404).
  void SetFileEndpoint(std::shared_ptr<FileEndpoint> files);

  // Accept waits for the next session (a connection that got as far as
  // the upgrade in kNormal or kNoHello); nullptr after the timeout.
  std::shared_ptr<Session> Accept(std::chrono::milliseconds timeout = 5000ms);
  // Connections accepted on TCP so far, TLS handshakes completed, and
  // upgrade requests received.
  int Connections() const;
  int Handshakes() const;
  int Upgrades() const;
  // WaitConnections / WaitHandshakes wait until at least n TCP connections
  // were accepted / n TLS handshakes completed.
  bool WaitConnections(int n, std::chrono::milliseconds timeout = 5000ms);
  bool WaitHandshakes(int n, std::chrono::milliseconds timeout = 5000ms);
  // What the last TLS client offered: its SNI ("" for none) and ALPN list.
  std::string LastSNI() const;
  std::vector<std::string> LastALPN() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace voxharbor::fakeserver
