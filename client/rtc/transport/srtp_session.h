// SrtpSession: SRTP and SRTCP protection of one connection, over libsrtp2.
//
// Made from the keys the DTLS handshake exported. Outbound and inbound have
// separate libsrtp sessions (and locks), so a sending thread and a receiving
// thread never wait on each other. Inbound streams are created for any SSRC
// on first sight; the replay window is configurable (8192 on the video
// connections, the library's 128 otherwise). Outbound allows the same
// sequence number to be protected again, so NACK resends go out.
//
//   auto s = SrtpSession::Create(keys, {.replayWindow = kVideoReplayWindow});
//   std::vector<uint8_t> pkt = rtp.Marshal();
//   if (auto err = (*s)->ProtectRtp(pkt); err) ...   // pkt grows by the tag
//   if (auto err = (*s)->UnprotectRtp(received); err) ...  // counted, not logged
//
// The packet path never logs; failures come back as errors and are counted
// by reason (Counters).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "client/rtc/transport/dtls_transport.h"

namespace voxharbor::rtc {

// SrtpOptions: replay protection of what we receive.
struct SrtpOptions {
  // Replay window in packets; 0 keeps the library's default (128).
  uint32_t replayWindow = 0;
  // Allow protecting a sequence number again (NACK resends).
  bool allowRepeatTx = true;
};

// SrtpOptionsFrom: the options of a connection's network settings.
SrtpOptions SrtpOptionsFrom(const SettingEngine& settings);

// The errors; texts begin with "rtc: ".
extern const base::Error kErrSrtpReplay;   // "rtc: srtp replayed packet"
extern const base::Error kErrSrtpAuth;     // "rtc: srtp authentication failed"
extern const base::Error kErrSrtpBadPacket;  // "rtc: srtp malformed packet"
extern const base::Error kErrSrtpFailed;   // "rtc: srtp error" (other library failures)

// SrtpCounters: packets handled and refused, by reason.
struct SrtpCounters {
  uint64_t rtpProtected = 0, rtcpProtected = 0, rtpUnprotected = 0, rtcpUnprotected = 0;
  uint64_t replayed = 0, authFailed = 0, malformed = 0, otherErrors = 0;
};

// SrtpGcmSupported: whether this libsrtp build has AEAD_AES_128_GCM (only
// then is it offered in the DTLS handshake).
bool SrtpGcmSupported();

class SrtpSession {
 public:
  // Create: both directions from the exported keys. Errors for wrong key
  // sizes or a library failure ("rtc: srtp: ...").
  static base::Result<std::unique_ptr<SrtpSession>> Create(const SrtpKeys& keys,
                                                           SrtpOptions options = {});
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // ProtectRtp / ProtectRtcp: encrypts in place; the vector grows by the
  // trailer. On error the packet is unchanged in size.
  [[nodiscard]] base::Error ProtectRtp(std::vector<uint8_t>& packet);
  [[nodiscard]] base::Error ProtectRtcp(std::vector<uint8_t>& packet);
  // UnprotectRtp / UnprotectRtcp: authenticates and decrypts in place; the
  // vector shrinks to the plain packet. kErrSrtpReplay for a packet seen
  // before, kErrSrtpAuth for a wrong tag, kErrSrtpBadPacket for garbage.
  [[nodiscard]] base::Error UnprotectRtp(std::vector<uint8_t>& packet);
  [[nodiscard]] base::Error UnprotectRtcp(std::vector<uint8_t>& packet);

  SrtpCounters Counters() const;

  class Impl;

 private:
  explicit SrtpSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace voxharbor::rtc
