/*
 * Encrypts and authenticates RTP and RTCP packets in place through libsrtp and turns its status
 * codes into four errors, counting each outcome. Create initialises the library, checks the replay
 * window and has CreateSide build one libsrtp session per direction; it fails unless both exist,
 * so the packet path never meets a null session. The public packet methods forward to
 * Impl::Protect and Impl::Unprotect, which check the size, call libsrtp under that direction's
 * lock and resize the vector to the new length.
 */
#include "client/rtc/transport/srtp_session.h"

#include <openssl/crypto.h>
#include <srtp2/srtp.h>

#include <atomic>
#include <mutex>
#include <string>

#include "base/c_handle.h"

namespace voxharbor::rtc {

const base::Error kErrSrtpReplay = base::NewError("rtc: srtp replayed packet");
const base::Error kErrSrtpAuth = base::NewError("rtc: srtp authentication failed");
const base::Error kErrSrtpBadPacket = base::NewError("rtc: srtp malformed packet");
const base::Error kErrSrtpFailed = base::NewError("rtc: srtp error");

namespace {

// libsrtp accepts replay windows from 64 up to 0x7fff packets.
constexpr uint32_t kMinReplayWindow = 64;
constexpr uint32_t kMaxReplayWindow = 0x7fff;
// The smallest packets libsrtp can parse: a 12-byte RTP header, an 8-byte
// RTCP header plus sender SSRC.
constexpr size_t kMinRtp = 12;
constexpr size_t kMinRtcp = 8;

using SrtpFree = base::CRelease<srtp_dealloc>;
using SrtpPtr = std::unique_ptr<srtp_ctx_t_, SrtpFree>;

base::Error InitLibrary() {
  // A function-local static is initialised once even when threads race. The status is kept, so
  // after a failed init every later Create fails as well.
  static srtp_err_status_t status = srtp_init();
  if (status != srtp_err_status_ok) {
    return base::Wrap("rtc: srtp: init", base::NewError("status " + std::to_string(status)));
  }
  return {};
}

// Builds the libsrtp session for one direction. out is set only on success.
base::Error CreateSide(SrtpPtr& out, SrtpProfile profile, const std::vector<uint8_t>& key,
                       const std::vector<uint8_t>& salt, bool inbound, const SrtpOptions& opt) {
  size_t wantSalt = profile == SrtpProfile::kAeadAes128Gcm ? 12 : 14;
  // libsrtp gets the key as a bare pointer without a length, so wrong sizes must be stopped here
  // or it would read past the buffer. It expects 16 + 14 = 30 bytes for AES-CM and 16 + 12 = 28
  // for GCM.
  if (key.size() != 16 || salt.size() != wantSalt) {
    return base::NewError("rtc: srtp: wrong key or salt size");
  }
  srtp_policy_t policy{};
  if (profile == SrtpProfile::kAeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  }
  // libsrtp wants the salt directly after the key in one block.
  std::vector<uint8_t> master(key);
  master.insert(master.end(), salt.begin(), salt.end());
  // A wildcard instead of a fixed SSRC: libsrtp sets up a stream when it first meets a new SSRC in
  // that direction.
  policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
  policy.key = master.data();
  policy.window_size = opt.replayWindow;
  policy.allow_repeat_tx = opt.allowRepeatTx ? 1 : 0;
  policy.next = nullptr;
  srtp_t s = nullptr;
  srtp_err_status_t st = srtp_create(&s, &policy);
  // The master key is copied into the session; wipe our copy.
  OPENSSL_cleanse(master.data(), master.size());
  // Checked after the wipe, so the key copy is cleared on failure too.
  if (st != srtp_err_status_ok) {
    if (s != nullptr) srtp_dealloc(s);
    return base::Wrap("rtc: srtp: create",
                      base::NewError("status " + std::to_string(static_cast<int>(st))));
  }
  out.reset(s);
  return {};
}

}  // namespace

class SrtpSession::Impl {
 public:
  // One lock per direction, since each call changes the replay and rollover state of its libsrtp
  // session.
  std::mutex outMu, inMu;
  SrtpPtr out, in;
  // Atomic because both directions share the error counters and Classify runs outside the locks.
  std::atomic<uint64_t> rtpProtected{0}, rtcpProtected{0}, rtpUnprotected{0}, rtcpUnprotected{0};
  std::atomic<uint64_t> replayed{0}, authFailed{0}, malformed{0}, otherErrors{0};

  // Counts a failure and picks its error. A packet already seen (replay_fail) and one too old for
  // the window (replay_old) are both reported as a replay.
  base::Error Classify(srtp_err_status_t st) {
    switch (st) {
      case srtp_err_status_replay_fail:
      case srtp_err_status_replay_old:
        replayed++;
        return kErrSrtpReplay;
      case srtp_err_status_auth_fail:
        authFailed++;
        return kErrSrtpAuth;
      case srtp_err_status_bad_param:
      case srtp_err_status_parse_err:
      case srtp_err_status_no_ctx:
        malformed++;
        return kErrSrtpBadPacket;
      default:
        otherErrors++;
        return kErrSrtpFailed;
    }
  }

  base::Error Protect(std::vector<uint8_t>& p, bool rtcp) {
    if (p.size() < (rtcp ? kMinRtcp : kMinRtp)) {
      malformed++;
      return kErrSrtpBadPacket;
    }
    size_t plain = p.size();
    // libsrtp takes the length as an int, so the packet plus its trailer must still fit in one.
    if (plain > static_cast<size_t>(INT32_MAX) - SRTP_MAX_TRAILER_LEN) {
      malformed++;
      return kErrSrtpBadPacket;
    }
    // libsrtp writes the tag behind the packet and does not know the buffer's size, so the room
    // must exist before the call.
    p.resize(plain + SRTP_MAX_TRAILER_LEN);
    int len = static_cast<int>(plain);
    srtp_err_status_t st;
    {
      std::lock_guard lock(outMu);
      st = rtcp ? srtp_protect_rtcp(out.get(), p.data(), &len)
                : srtp_protect(out.get(), p.data(), &len);
    }
    if (st != srtp_err_status_ok) {
      // Restores the length only; the contents are not put back.
      p.resize(plain);
      return Classify(st);
    }
    // len went in as the plain length and comes back with the trailer. With the 80-bit tag a
    // 172-byte RTP packet becomes 182 bytes, and the spare room is cut off.
    p.resize(static_cast<size_t>(len));
    (rtcp ? rtcpProtected : rtpProtected)++;
    return {};
  }

  base::Error Unprotect(std::vector<uint8_t>& p, bool rtcp) {
    // Only the plain minimum is checked here; a packet too short to hold its tag is left for
    // libsrtp to refuse.
    if (p.size() < (rtcp ? kMinRtcp : kMinRtp) || p.size() > static_cast<size_t>(INT32_MAX)) {
      malformed++;
      return kErrSrtpBadPacket;
    }
    int len = static_cast<int>(p.size());
    srtp_err_status_t st;
    {
      std::lock_guard lock(inMu);
      st = rtcp ? srtp_unprotect_rtcp(in.get(), p.data(), &len)
                : srtp_unprotect(in.get(), p.data(), &len);
    }
    // The vector is not resized on failure, so the caller still has a packet of the received
    // length.
    if (st != srtp_err_status_ok) return Classify(st);
    p.resize(static_cast<size_t>(len));
    (rtcp ? rtcpUnprotected : rtpUnprotected)++;
    return {};
  }
};

bool SrtpGcmSupported() {
  // Finds out by creating a real session once and caching the result. The key bytes are arbitrary
  // but their sizes must suit GCM, or the answer would be false on every build.
  static const bool supported = [] {
    SrtpKeys k;
    k.profile = SrtpProfile::kAeadAes128Gcm;
    k.localKey = k.remoteKey = std::vector<uint8_t>(16, 1);
    k.localSalt = k.remoteSalt = std::vector<uint8_t>(12, 2);
    return SrtpSession::Create(k).ok();
  }();
  return supported;
}

SrtpOptions SrtpOptionsFrom(const SettingEngine& settings) {
  SrtpOptions o;
  o.replayWindow = settings.srtpReplayWindow;
  o.allowRepeatTx = true;
  return o;
}

base::Result<std::unique_ptr<SrtpSession>> SrtpSession::Create(const SrtpKeys& keys,
                                                               SrtpOptions options) {
  if (auto err = InitLibrary(); err) return err;
  // 0 skips the range check because it selects the library's default window.
  if (options.replayWindow != 0 &&
      (options.replayWindow < kMinReplayWindow || options.replayWindow > kMaxReplayWindow)) {
    return base::NewError("rtc: srtp: replay window out of range");
  }
  auto impl = std::make_unique<Impl>();
  // Outbound uses the local keys and inbound the remote ones, so two peers with mirrored SrtpKeys
  // understand each other.
  if (auto err = CreateSide(impl->out, keys.profile, keys.localKey, keys.localSalt, false, options);
      err) {
    return err;
  }
  if (auto err = CreateSide(impl->in, keys.profile, keys.remoteKey, keys.remoteSalt, true, options);
      err) {
    return err;
  }
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<SrtpSession>(new SrtpSession(std::move(impl)));
}

SrtpSession::SrtpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying impl_ needs the complete Impl, which the header only declares.
SrtpSession::~SrtpSession() = default;

base::Error SrtpSession::ProtectRtp(std::vector<uint8_t>& packet) {
  return impl_->Protect(packet, false);
}
base::Error SrtpSession::ProtectRtcp(std::vector<uint8_t>& packet) {
  return impl_->Protect(packet, true);
}
base::Error SrtpSession::UnprotectRtp(std::vector<uint8_t>& packet) {
  return impl_->Unprotect(packet, false);
}
base::Error SrtpSession::UnprotectRtcp(std::vector<uint8_t>& packet) {
  return impl_->Unprotect(packet, true);
}

SrtpCounters SrtpSession::Counters() const {
  // Each counter is loaded on its own, so under traffic the values may come from slightly
  // different moments.
  SrtpCounters c;
  c.rtpProtected = impl_->rtpProtected;
  c.rtcpProtected = impl_->rtcpProtected;
  c.rtpUnprotected = impl_->rtpUnprotected;
  c.rtcpUnprotected = impl_->rtcpUnprotected;
  c.replayed = impl_->replayed;
  c.authFailed = impl_->authFailed;
  c.malformed = impl_->malformed;
  c.otherErrors = impl_->otherErrors;
  return c;
}

}  // namespace voxharbor::rtc
