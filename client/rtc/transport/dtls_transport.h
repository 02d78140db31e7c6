// DtlsTransport: DTLS 1.2 with the use_srtp extension over the ICE
// datagrams, and the first-byte demultiplexing of what arrives (RFC 7983).
//
// OpenSSL 3 runs over a datagram BIO of our own: records it writes go out
// through the `send` function as single datagrams, and HandleDatagram feeds
// received DTLS records in. The transport keeps the DTLS retransmission
// timer on a small thread of its own. The remote certificate must match the
// fingerprint from the remote SDP: a mismatch fails the handshake (and the
// connection). Once connected, the SRTP keys are exported with the label
// "EXTRACTOR-dtls_srtp".
//
//   auto cert = Certificate::Generate();
//   DtlsConfig cfg{.role = *DtlsRoleForAnswer(remote.setup), .certificate = *cert,
//                  .remoteFingerprint = remote.fingerprint};
//   DtlsCallbacks cb;
//   cb.onState = [&](const State& s) { ... };
//   cb.onKeys = [&](const SrtpKeys& k) { srtp = SrtpSession::Create(k, opts); };
//   auto dtls = DtlsTransport::Create(cfg, [&](auto d) { return ice->Send(d); }, cb);
//   // ICE connected:
//   (*dtls)->Start();
//   // ICE onData:
//   switch (ClassifyPacket(d)) {
//     case PacketClass::kDtls: (*dtls)->HandleDatagram(d); break;
//     case PacketClass::kRtp: ...  // IsRtcp(d) tells RTCP from RTP
//   }
//
// Threads: methods may be called from any thread, also from inside a
// callback. Callbacks run on the thread that fed the datagram, the thread
// that called Start or Close, or the timer thread, one at a time, never
// under our locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/rtc/recipes.h"
#include "client/rtc/transport/certificate.h"

namespace voxharbor::rtc {

// PacketClass: what a datagram on the bundled transport is, by its first
// byte: 0-3 STUN, 20-63 DTLS, 64-79 TURN channel, 128-191 RTP or RTCP;
// anything else (or an empty datagram) is unknown and dropped.
enum class PacketClass { kUnknown, kStun, kDtls, kTurnChannel, kRtp };
PacketClass ClassifyPacket(std::span<const uint8_t> data);

// IsRtcp: for an RTP-class packet, whether it is RTCP (second byte, the
// packet type, in 192..223 under rtcp-mux).
bool IsRtcp(std::span<const uint8_t> data);

// DtlsRole: the DTLS side we take.
enum class DtlsRole { kClient, kServer };

// DtlsRoleForAnswer: our role when answering an offer whose "a=setup" is
// `remoteSetup`: "actpass" or "passive" make us client ("a=setup:active" in
// our answer), "active" makes us server ("passive"). Any other text is an
// error.
base::Result<DtlsRole> DtlsRoleForAnswer(std::string_view remoteSetup);
// DtlsRoleForOffer: our role after our offer ("actpass") got an answer with
// "a=setup" `remoteSetup`: "active" makes us server, "passive" client.
base::Result<DtlsRole> DtlsRoleForOffer(std::string_view remoteSetup);
// SetupAttribute: the "a=setup" text for our answer with role `role`.
std::string_view SetupAttribute(DtlsRole role);

// SrtpProfile: the negotiated protection profile.
enum class SrtpProfile { kAes128CmSha1_80, kAeadAes128Gcm };
std::string_view SrtpProfileName(SrtpProfile p);  // "SRTP_AES128_CM_SHA1_80", ...

// SrtpKeys: keys and salts exported after the handshake, already sorted by
// direction: `local*` protect what we send, `remote*` unprotect what we get.
// The transport wipes its copy once onKeys has returned; a receiver that
// keeps one wipes it with WipeKeys once the keys are handed to libsrtp.
struct SrtpKeys {
  SrtpProfile profile = SrtpProfile::kAes128CmSha1_80;
  std::vector<uint8_t> localKey{}, localSalt{}, remoteKey{}, remoteSalt{};
};

// WipeKeys: overwrites keys and salts (OPENSSL_cleanse) and empties them.
void WipeKeys(SrtpKeys& keys);

// DtlsConfig: the settings of one handshake.
struct DtlsConfig {
  DtlsRole role = DtlsRole::kClient;
  std::shared_ptr<const Certificate> certificate{};
  // The remote SDP "a=fingerprint" value ("sha-256 AB:CD:..."); only
  // sha-256 is accepted.
  std::string remoteFingerprint{};
  // Offer AEAD_AES_128_GCM before SRTP_AES128_CM_SHA1_80.
  bool offerGcm = true;
  // Largest datagram we write.
  size_t mtu = 1200;
  // The whole handshake must end within this time, else "failed".
  std::chrono::milliseconds handshakeTimeout{30000};
  // First retransmission of a lost flight; it doubles up to 60 s.
  std::chrono::milliseconds initialRetransmit{1000};
};

// DtlsCallbacks: all optional.
struct DtlsCallbacks {
  // "new", "connecting", "connected", "failed", "closed".
  std::function<void(const State& state)> onState{};
  // The SRTP keys, once, just before onState("connected").
  std::function<void(const SrtpKeys& keys)> onKeys{};
  // Why the transport failed (once, just before onState("failed")).
  std::function<void(const base::Error& err)> onError{};
};

// The errors of the transport; texts begin with "rtc: ".
extern const base::Error kErrDtlsFingerprint;  // "rtc: dtls fingerprint mismatch"
extern const base::Error kErrDtlsTimeout;      // "rtc: dtls handshake timed out"
extern const base::Error kErrDtlsClosed;       // "rtc: dtls transport closed"
extern const base::Error kErrDtlsNoSrtp;       // "rtc: dtls peer did not agree to srtp"

struct DtlsCounters {
  uint64_t datagramsIn = 0, datagramsOut = 0, dropped = 0, retransmitTimeouts = 0;
  uint64_t callbackFaults = 0;  // exceptions caught in callbacks (the first one logged)
};

class DtlsTransport {
 public:
  // SendFn: puts one datagram on the wire (the ICE transport's Send).
  using SendFn = std::function<base::Error(std::span<const uint8_t>)>;

  // Create: a transport in state "new". Fails on a missing certificate or a
  // remote fingerprint that is not "sha-256 <hex>".
  static base::Result<std::unique_ptr<DtlsTransport>> Create(DtlsConfig config, SendFn send,
                                                             DtlsCallbacks callbacks);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // Start: begins the handshake (the client sends its hello; the server
  // waits for one). Call when ICE is connected. State "connecting".
  void Start();

  // HandleDatagram: one received DTLS datagram. Records before Start are
  // kept (a few) and handled by Start.
  void HandleDatagram(std::span<const uint8_t> data);

  State GetState() const;
  DtlsRole Role() const;
  // The peer's certificate fingerprint once the handshake is done.
  std::string RemoteFingerprint() const;
  DtlsCounters Counters() const;

  // Close: sends close_notify when connected, stops the timer; "closed".
  void Close();

  class Impl;

 private:
  explicit DtlsTransport(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace voxharbor::rtc
