/*
 * Sorts packets by their first bytes, picks the DTLS side from the SDP setup text, and runs the
 * DTLS 1.2 handshake that yields the SRTP keys. OpenSSL reads datagrams from an inbox and writes
 * them to an outbox in memory, so no network call happens inside it. Start, HandleDatagram, Close
 * and the timer thread change state under mu, where results are queued as events; they then take
 * the outbox, release mu and hand it to Flush, which sends and runs the callbacks. Where both
 * locks are needed, mu is taken before evMu.
 */
#include "client/rtc/transport/dtls_transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/c_handle.h"
#include "client/rtc/internal/fault_counter.h"
#include "client/rtc/transport/srtp_session.h"

namespace voxharbor::rtc {

const base::Error kErrDtlsFingerprint = base::NewError("rtc: dtls fingerprint mismatch");
const base::Error kErrDtlsTimeout = base::NewError("rtc: dtls handshake timed out");
const base::Error kErrDtlsClosed = base::NewError("rtc: dtls transport closed");
const base::Error kErrDtlsNoSrtp = base::NewError("rtc: dtls peer did not agree to srtp");

PacketClass ClassifyPacket(std::span<const uint8_t> data) {
  // Must come first: data[0] does not exist in an empty datagram.
  if (data.empty()) return PacketClass::kUnknown;
  uint8_t b = data[0];
  if (b <= 3) return PacketClass::kStun;
  if (b >= 20 && b <= 63) return PacketClass::kDtls;
  if (b >= 64 && b <= 79) return PacketClass::kTurnChannel;
  if (b >= 128 && b <= 191) return PacketClass::kRtp;
  return PacketClass::kUnknown;
}

// Looks at the second byte alone, so the packet has to be classed as kRtp first. Payload type 111
// with the marker bit gives 128 + 111 = 239, above the range and so RTP; a payload type of 72 with
// the marker would give 200 and be taken for RTCP.
bool IsRtcp(std::span<const uint8_t> data) {
  // RTCP packet types 192..223 share the second byte with RTP's marker bit
  // and payload type; payload types 64..95 are never used for RTP here.
  return data.size() >= 2 && data[1] >= 192 && data[1] <= 223;
}

// "actpass" leaves the choice to us, and we take the client side, which sends the first hello.
base::Result<DtlsRole> DtlsRoleForAnswer(std::string_view remoteSetup) {
  if (remoteSetup == "actpass" || remoteSetup == "passive") return DtlsRole::kClient;
  if (remoteSetup == "active") return DtlsRole::kServer;
  return base::NewError("rtc: invalid dtls setup attribute");
}

// "actpass" is an error here, unlike in DtlsRoleForAnswer: the answerer has to settle on one side,
// or neither end would know who begins.
base::Result<DtlsRole> DtlsRoleForOffer(std::string_view remoteSetup) {
  if (remoteSetup == "active") return DtlsRole::kServer;
  if (remoteSetup == "passive") return DtlsRole::kClient;
  return base::NewError("rtc: invalid dtls setup attribute");
}

std::string_view SetupAttribute(DtlsRole role) {
  return role == DtlsRole::kClient ? "active" : "passive";
}

std::string_view SrtpProfileName(SrtpProfile p) {
  return p == SrtpProfile::kAeadAes128Gcm ? "SRTP_AEAD_AES_128_GCM" : "SRTP_AES128_CM_SHA1_80";
}

namespace {

// Datagrams kept before Start and between handshake steps; a peer that
// floods more is dropped.
constexpr size_t kMaxInbox = 64;
// The largest DTLS datagram we take in (an IP datagram on loopback).
constexpr size_t kMaxDatagram = 65535;
// The label of RFC 5764 key export.
constexpr std::string_view kExportLabel = "EXTRACTOR-dtls_srtp";

using SslCtxFree = base::CRelease<SSL_CTX_free>;
using SslFree = base::CRelease<SSL_free>;

// Empties the calling thread's OpenSSL error queue but keeps the text of the oldest entry, which
// is the first error raised. Draining the rest keeps stale entries from colouring a later
// SSL_get_error on this thread.
std::string OpenSslReason() {
  unsigned long e = ERR_get_error();
  std::string out;
  while (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (out.empty()) out = buf;
    e = ERR_get_error();
  }
  return out.empty() ? "unknown" : out;
}

// One process-wide slot in which an SSL carries its Impl pointer. The static initializer runs once
// even when several threads get here together, so Init, Verify and TimerCb agree on the index.
int ExIndex() {
  static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

}  // namespace

// The state shared by the transport object and its timer thread. OpenSSL keeps raw pointers to it,
// in the SSL's ex data and in the BIO, so it has to stay at one address for as long as ssl lives.
class DtlsTransport::Impl {
 public:
  Impl(DtlsConfig c, SendFn s, DtlsCallbacks cb)
      : cfg(std::move(c)), send(std::move(s)), callbacks(std::move(cb)) {}

  // One piece of work to do outside mu. Besides kind, just the field that belongs to that kind is
  // filled; the others keep their defaults.
  struct Event {
    enum Kind { kState, kKeys, kError, kSend } kind = kState;
    State state{};
    SrtpKeys keys{};
    base::Error err{};
    std::vector<std::vector<uint8_t>> datagrams{};  // kSend
  };

  // cfg, send and callbacks are not changed after construction, which is why they are read without
  // a lock.
  DtlsConfig cfg;
  SendFn send;
  DtlsCallbacks callbacks;

  mutable std::mutex mu;  // everything below up to evMu
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  // Received datagrams that OpenSSL has not read yet; BioRead takes them from the front.
  std::deque<std::vector<uint8_t>> inbox;
  // Datagrams written by OpenSSL under mu, waiting for TakeOutboxLocked.
  std::vector<std::vector<uint8_t>> outbox;
  State state{kStateNew};
  bool started = false;
  bool stopTimer = false;
  // Set by VerifyImpl so that DriveLocked can report the mismatch itself instead of OpenSSL's
  // general verification error.
  bool fingerprintMismatch = false;
  std::string remoteFp;
  std::chrono::steady_clock::time_point handshakeDeadline{};
  DtlsCounters counters;
  // Wakes the timer thread when the state, the retransmission timer or stopTimer may have changed.
  std::condition_variable cv;
  std::thread timer;

  std::mutex evMu;
  std::deque<Event> events;
  // True while one thread delivers events. It is what makes callbacks run one at a time and in
  // queue order.
  bool draining = false;
  FaultCounter faults{"rtc: dtls callback failed"};

  // ---- the BIO: writes go to the outbox, reads come from the inbox ----
  static BIO_METHOD* Method() {
    static BIO_METHOD* m = [] {
      BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vh-dtls-dgram");
      BIO_meth_set_write(bm, &BioWrite);
      BIO_meth_set_read(bm, &BioRead);
      BIO_meth_set_ctrl(bm, &BioCtrl);
      // A BIO that is not marked as initialized is refused by BIO_read and BIO_write. The Impl
      // pointer is attached later, in Init.
      BIO_meth_set_create(bm, [](BIO* b) {
        BIO_set_init(b, 1);
        return 1;
      });
      return bm;
    }();
    return m;
  }
  // Runs inside an OpenSSL call with mu held, so it just queues the bytes. One write becomes one
  // datagram, which keeps the record boundaries. No exception may pass through OpenSSL's C frames,
  // so running out of memory is reported as a failed write.
  static int BioWrite(BIO* b, const char* data, int len) noexcept {
    auto* self = static_cast<Impl*>(BIO_get_data(b));
    if (self == nullptr || len < 0) return -1;
    try {
      self->outbox.emplace_back(data, data + len);
    } catch (...) {
      self->faults.Caught(std::current_exception());
      return -1;
    }
    return len;
  }
  static int BioRead(BIO* b, char* out, int len) noexcept {
    auto* self = static_cast<Impl*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (self == nullptr || self->inbox.empty()) {
      // With the retry flag, SSL_get_error reports SSL_ERROR_WANT_READ for an empty inbox; without
      // it the same -1 would count as a fatal error.
      BIO_set_retry_read(b);
      return -1;
    }
    auto d = std::move(self->inbox.front());
    self->inbox.pop_front();
    // Hands over one datagram per call. Bytes beyond len are lost with the datagram, as on a UDP
    // socket: with len 1000 and a datagram of 1200 bytes, the last 200 are gone.
    int n = std::min(len, static_cast<int>(d.size()));
    std::copy_n(d.begin(), n, out);
    return n;
  }
  static long BioCtrl(BIO* b, int cmd, long, void*) noexcept {
    auto* self = static_cast<Impl*>(BIO_get_data(b));
    switch (cmd) {
      // OpenSSL flushes after writing a flight and takes a result of 0 as failure, so this has to
      // report success although nothing is buffered here.
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_DGRAM_QUERY_MTU:
      case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
        return self ? static_cast<long>(self->cfg.mtu) : 1200;
      // This BIO adds no bytes of its own to a datagram, so nothing is taken off the MTU.
      case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
        return 0;
      default:
        return 0;
    }
  }

  static int Verify(int ok, X509_STORE_CTX* store) noexcept {
    try {
      return VerifyImpl(ok, store);
    } catch (...) {
      // Refused; the handshake fails with the reason, and the fault counts.
      SSL* ssl = static_cast<SSL*>(
          X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
      if (auto* self = ssl ? static_cast<Impl*>(SSL_get_ex_data(ssl, ExIndex())) : nullptr) {
        self->faults.Caught(std::current_exception());
      }
      return 0;
    }
  }
  static int VerifyImpl(int, X509_STORE_CTX* store) {
    // Self-signed certificates are the rule here: what counts is the
    // fingerprint of the leaf against the remote SDP.
    SSL* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<Impl*>(SSL_get_ex_data(ssl, ExIndex())) : nullptr;
    if (self == nullptr) return 0;
    // Certificates above the leaf are let through without a check, because the SDP fingerprint
    // speaks for the leaf at depth 0 alone.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto fp = CertificateFingerprint(X509_STORE_CTX_get_current_cert(store));
    if (!fp.ok() || !FingerprintsEqual(*fp, self->cfg.remoteFingerprint)) {
      self->fingerprintMismatch = true;
      return 0;
    }
    // Returning 1 overrides OpenSSL's own verdict, which for a self-signed certificate would be an
    // error.
    return 1;
  }

  // OpenSSL asks for the next timeout in microseconds and passes 0 when a flight is first sent.
  // The first value is held between 1 ms and 60 s. With the default of 1000 ms the waits are 1, 2,
  // 4, 8, 16, 32 and then 60 seconds; doubling 60,000,000 still fits in an unsigned int.
  static unsigned int TimerCb(SSL* ssl, unsigned int previousUs) noexcept {
    auto* self = static_cast<Impl*>(SSL_get_ex_data(ssl, ExIndex()));
    unsigned int first = 1000000;
    if (self != nullptr) {
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(self->cfg.initialRetransmit);
      first = static_cast<unsigned int>(std::clamp<int64_t>(us.count(), 1000, 60000000));
    }
    if (previousUs == 0) return first;
    return std::min(previousUs * 2, 60000000u);
  }

  // Builds the SSL object and returns an empty error on success. It runs before the timer thread
  // exists, so it needs no lock.
  base::Error Init() {
    if (!cfg.certificate) return base::NewError("rtc: dtls: no certificate");
    std::string_view fp = cfg.remoteFingerprint;
    // Checks the hash name and the blank after it, in either letter case. "sha-256" alone has 7
    // characters and is refused. The hex digits are not looked at here; wrong ones show up as a
    // mismatch during the handshake.
    if (fp.size() < 8 || !FingerprintsEqual(fp.substr(0, 8), "sha-256 ")) {
      return base::NewError("rtc: dtls: remote fingerprint is not sha-256");
    }
    ctx.reset(SSL_CTX_new(DTLS_method()));
    if (!ctx) return base::NewError("rtc: dtls: " + OpenSslReason());
    SSL_CTX_set_min_proto_version(ctx.get(), DTLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), DTLS1_2_VERSION);
    if (SSL_CTX_use_certificate(ctx.get(), cfg.certificate->X509()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), cfg.certificate->Key()) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
      return base::NewError("rtc: dtls: certificate: " + OpenSslReason());
    }
    // SSL_VERIFY_PEER makes a server ask for the client's certificate, and the second flag fails
    // the handshake if the client sends none. Without them the server would have no fingerprint to
    // compare.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &Verify);
    // The list is in order of preference, so GCM goes in front when it is wanted and supported,
    // with the CM profile as the fallback.
    std::string profiles = "SRTP_AES128_CM_SHA1_80";
    if (cfg.offerGcm && SrtpGcmSupported()) profiles = "SRTP_AEAD_AES_128_GCM:" + profiles;
    // Returns 0 on success.
    if (SSL_CTX_set_tlsext_use_srtp(ctx.get(), profiles.c_str()) != 0) {
      return base::NewError("rtc: dtls: use_srtp: " + OpenSslReason());
    }
    // BioRead discards what does not fit the buffer, so OpenSSL has to fetch a whole datagram at
    // once rather than the record header first.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    ssl.reset(SSL_new(ctx.get()));
    if (!ssl) return base::NewError("rtc: dtls: " + OpenSslReason());
    // Must be set before the handshake: VerifyImpl refuses the peer when it finds no Impl here.
    SSL_set_ex_data(ssl.get(), ExIndex(), this);
    BIO* bio = BIO_new(Method());
    if (bio == nullptr) return base::NewError("rtc: dtls: bio: " + OpenSslReason());
    BIO_set_data(bio, this);
    // The SSL now owns the BIO. Passing the same one for reading and writing uses up a single
    // reference, so it must not be freed here.
    SSL_set_bio(ssl.get(), bio, bio);
    // Keeps OpenSSL from asking the BIO for an MTU, so that the value set on the next line stays
    // in force.
    SSL_set_options(ssl.get(), SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(ssl.get(), static_cast<long>(cfg.mtu));
    DTLS_set_timer_cb(ssl.get(), &TimerCb);
    if (cfg.role == DtlsRole::kClient) {
      SSL_set_connect_state(ssl.get());
    } else {
      SSL_set_accept_state(ssl.get());
    }
    return {};
  }

  // ---- state changes (under mu) ----
  void PushLocked(Event e) {
    std::lock_guard lock(evMu);
    events.push_back(std::move(e));
  }
  void SetStateLocked(std::string_view s) {
    if (state == s) return;
    state = State(s);
    PushLocked({Event::kState, state, {}, {}});
  }
  // The first failure wins: once failed or closed, later errors are ignored. The error is queued
  // ahead of the state, so onError runs before onState("failed").
  void FailLocked(base::Error err) {
    if (state == kStateFailed || state == kStateClosed) return;
    PushLocked({Event::kError, {}, {}, err});
    SetStateLocked(kStateFailed);
    cv.notify_all();
  }

  // Exports one block of key material and cuts it into the two directions. Having no SRTP profile
  // in common is an error even though the DTLS handshake itself succeeded.
  base::Result<SrtpKeys> ExportLocked() {
    SRTP_PROTECTION_PROFILE* p = SSL_get_selected_srtp_profile(ssl.get());
    if (p == nullptr) return kErrDtlsNoSrtp;
    SrtpKeys k;
    size_t saltLen = 14;
    if (p->id == SRTP_AEAD_AES_128_GCM) {
      k.profile = SrtpProfile::kAeadAes128Gcm;
      saltLen = 12;
    } else if (p->id != SRTP_AES128_CM_SHA1_80) {
      return kErrDtlsNoSrtp;
    }
    constexpr size_t keyLen = 16;
    // Two keys and two salts: 2 * (16 + 14) = 60 bytes for the CM profile, 2 * (16 + 12) = 56 for
    // GCM.
    std::vector<uint8_t> m(2 * (keyLen + saltLen));
    if (SSL_export_keying_material(ssl.get(), m.data(), m.size(), kExportLabel.data(),
                                   kExportLabel.size(), nullptr, 0, 0) != 1) {
      return base::NewError("rtc: dtls: key export failed");
    }
    auto part = [&](size_t off, size_t n) {
      return std::vector<uint8_t>(m.begin() + static_cast<long>(off),
                                  m.begin() + static_cast<long>(off + n));
    };
    // client key | server key | client salt | server salt, taken straight
    // into place so no other copy of the key material is left behind.
    const bool client = cfg.role == DtlsRole::kClient;
    // With 14-byte salts a client takes its local key from offset 0 and its local salt from 32, a
    // server from 16 and 46. The remote parts are the other half, so one end's local key equals
    // the other's remote key.
    k.localKey = part(client ? 0 : keyLen, keyLen);
    k.remoteKey = part(client ? keyLen : 0, keyLen);
    k.localSalt = part(2 * keyLen + (client ? 0 : saltLen), saltLen);
    k.remoteSalt = part(2 * keyLen + (client ? saltLen : 0), saltLen);
    OPENSSL_cleanse(m.data(), m.size());
    return k;
  }

  // Drive: runs the handshake or reads records, under mu.
  void DriveLocked() {
    // Datagrams that arrive before Start stay in the inbox until Start drives the handshake.
    if (!started || !ssl) return;
    if (state == kStateConnecting) {
      // SSL_get_error also looks at the thread's error queue, so an old entry there could turn a
      // plain wait for data into a failure.
      ERR_clear_error();
      int r = SSL_do_handshake(ssl.get());
      if (r == 1) {
        X509* peer = SSL_get0_peer_certificate(ssl.get());
        auto fp = CertificateFingerprint(peer);
        // Compares the fingerprint again on the finished session, so the keys do not depend on the
        // verify callback alone.
        if (!fp.ok() || !FingerprintsEqual(*fp, cfg.remoteFingerprint)) {
          FailLocked(kErrDtlsFingerprint);
          return;
        }
        remoteFp = *fp;
        auto keys = ExportLocked();
        if (!keys.ok()) {
          FailLocked(keys.error());
          return;
        }
        PushLocked({Event::kKeys, {}, std::move(*keys), {}});
        // Our last flight (as server, the Finished) lets the peer complete
        // and send media at once: it leaves only after the keys have been
        // handed over, through the same ordered queue.
        PushLocked({Event::kSend, {}, {}, {}, TakeOutboxLocked()});
        // Queued last, which gives the order onKeys, final flight, onState("connected"). The new
        // state also lets this same call go on to the read loop below, for records that are
        // already in the inbox.
        SetStateLocked(kStateConnected);
        cv.notify_all();
      } else {
        int e = SSL_get_error(ssl.get(), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          cv.notify_all();  // the retransmission timer may have changed
          return;
        }
        // Whatever alert OpenSSL wrote on failure is still in the outbox; the caller takes and
        // sends it after this returns.
        if (fingerprintMismatch) {
          FailLocked(kErrDtlsFingerprint);
        } else {
          FailLocked(base::NewError("rtc: dtls handshake failed: " + OpenSslReason()));
        }
        return;
      }
    }
    if (state == kStateConnected) {
      // No application data runs over DTLS here; read to see alerts.
      for (;;) {
        ERR_clear_error();
        uint8_t buf[2048];
        int r = SSL_read(ssl.get(), buf, sizeof buf);
        if (r > 0) {
          counters.dropped++;
          continue;
        }
        int e = SSL_get_error(ssl.get(), r);
        // The peer sent close_notify, which is an orderly end: the state becomes closed, with no
        // error event.
        if (e == SSL_ERROR_ZERO_RETURN) {
          SetStateLocked(kStateClosed);
          cv.notify_all();
        } else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
          FailLocked(base::NewError("rtc: dtls read failed: " + OpenSslReason()));
        }
        return;
      }
    }
  }

  // Flush: sends what the BIO wrote and calls the callbacks, outside mu.
  void SendAll(const std::vector<std::vector<uint8_t>>& out) {
    // Must run without mu, since send may lead straight back into this transport. A failed send is
    // counted and not treated as fatal; during the handshake the retransmission timer makes up for
    // lost datagrams.
    for (const auto& d : out) {
      if (send) {
        auto err = send(d);
        if (err) {
          std::lock_guard lock(mu);
          counters.dropped++;
        }
      }
    }
  }

  void Flush(std::vector<std::vector<uint8_t>> out) {
    SendAll(out);
    {
      std::lock_guard lock(evMu);
      // Another thread, or an outer call on this one, is already delivering and will find our
      // events too. A call made from inside a callback therefore returns here instead of running a
      // nested callback.
      if (draining) return;
      draining = true;
    }
    for (;;) {
      Event e;
      {
        std::lock_guard lock(evMu);
        if (events.empty()) {
          // Cleared under the same lock that found the queue empty. An event pushed later is
          // followed by its own Flush, which sees draining as false, so none is left behind.
          draining = false;
          return;
        }
        e = std::move(events.front());
        events.pop_front();
      }
      try {
        switch (e.kind) {
          case Event::kState:
            if (callbacks.onState) callbacks.onState(e.state);
            break;
          case Event::kKeys:
            if (callbacks.onKeys) callbacks.onKeys(e.keys);
            break;
          case Event::kSend:
            SendAll(e.datagrams);
            break;
          case Event::kError:
            if (callbacks.onError) callbacks.onError(e.err);
            break;
        }
      } catch (...) {
        // A throwing callback must not break the transport.
        faults.Caught(std::current_exception());
      }
      // Also reached when onKeys threw, so the queue's copy of the keys is wiped either way.
      if (e.kind == Event::kKeys) WipeKeys(e.keys);
    }
  }

  // Counts datagrams as sent when they are taken, before send is called. The caller has to pass
  // the result to Flush after releasing mu, or the datagrams are lost.
  std::vector<std::vector<uint8_t>> TakeOutboxLocked() {
    counters.datagramsOut += outbox.size();
    return std::exchange(outbox, {});
  }

  // Sleeps until there is a handshake to watch, then until the retransmission or the overall
  // deadline, whichever is earlier. With 30 s left and a retransmission due in 1 s, it sleeps 1 s.
  void TimerLoop() {
    std::unique_lock lock(mu);
    while (!stopTimer) {
      if (state != kStateConnecting) {
        cv.wait(lock);
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      auto deadline = handshakeDeadline;
      timeval tv{};
      bool retransmit = DTLSv1_get_timeout(ssl.get(), &tv) == 1;
      if (retransmit) {
        deadline = std::min(deadline, now + std::chrono::seconds(tv.tv_sec) +
                                          std::chrono::microseconds(tv.tv_usec));
      }
      if (deadline > now) {
        cv.wait_until(lock, deadline);
        // Starts over after waking, because a datagram may have ended the handshake or moved the
        // timer in the meantime.
        continue;
      }
      // The overall deadline is tested first, so no flight is sent again once the time is up.
      if (now >= handshakeDeadline) {
        FailLocked(kErrDtlsTimeout);
      } else if (retransmit) {
        counters.retransmitTimeouts++;
        if (DTLSv1_handle_timeout(ssl.get()) < 0) {
          FailLocked(kErrDtlsTimeout);
        }
      }
      auto out = TakeOutboxLocked();
      // Flush runs callbacks and takes mu itself, so the lock must be released here. stopTimer is
      // read again once it is retaken.
      lock.unlock();
      Flush(std::move(out));
      lock.lock();
    }
  }
};

DtlsTransport::DtlsTransport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<DtlsTransport>> DtlsTransport::Create(DtlsConfig config, SendFn send,
                                                                   DtlsCallbacks callbacks) {
  auto impl = std::make_shared<Impl>(std::move(config), std::move(send), std::move(callbacks));
  // Returns before the thread is started, so a failed Create leaves nothing running.
  if (auto err = impl->Init(); err) return err;
  // The timer thread keeps the state alive until it ends, so a transport
  // may be dropped even from a callback running on that thread.
  impl->timer = std::thread([self = impl] { self->TimerLoop(); });
  return std::unique_ptr<DtlsTransport>(new DtlsTransport(std::move(impl)));
}

DtlsTransport::~DtlsTransport() { Close(); }

void DtlsTransport::Start() {
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard lock(impl_->mu);
    // A second Start does nothing, nor does a Start after Close.
    if (impl_->started || impl_->state != kStateNew) return;
    impl_->started = true;
    impl_->handshakeDeadline = std::chrono::steady_clock::now() + impl_->cfg.handshakeTimeout;
    impl_->SetStateLocked(kStateConnecting);
    impl_->DriveLocked();
    out = impl_->TakeOutboxLocked();
    // Takes the timer thread out of its idle wait, now that a deadline is set.
    impl_->cv.notify_all();
  }
  impl_->Flush(std::move(out));
}

void DtlsTransport::HandleDatagram(std::span<const uint8_t> data) {
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard lock(impl_->mu);
    impl_->counters.datagramsIn++;
    // The inbox limit matters mainly before Start, when nothing reads it: the 65th waiting
    // datagram is dropped.
    if (data.empty() || data.size() > kMaxDatagram || impl_->state == kStateFailed ||
        impl_->state == kStateClosed || impl_->inbox.size() >= kMaxInbox) {
      impl_->counters.dropped++;
      return;
    }
    impl_->inbox.emplace_back(data.begin(), data.end());
    impl_->DriveLocked();
    out = impl_->TakeOutboxLocked();
  }
  impl_->Flush(std::move(out));
}

State DtlsTransport::GetState() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state;
}

DtlsRole DtlsTransport::Role() const { return impl_->cfg.role; }

std::string DtlsTransport::RemoteFingerprint() const {
  std::lock_guard lock(impl_->mu);
  return impl_->remoteFp;
}

DtlsCounters DtlsTransport::Counters() const {
  std::lock_guard lock(impl_->mu);
  DtlsCounters c = impl_->counters;
  c.callbackFaults = impl_->faults.Count();
  return c;
}

void WipeKeys(SrtpKeys& keys) {
  for (auto* v : {&keys.localKey, &keys.localSalt, &keys.remoteKey, &keys.remoteSalt}) {
    // Overwrites before clear(), which just sets the size to 0 and leaves the bytes in memory.
    // OPENSSL_cleanse is not optimized away as a plain memset might be.
    if (!v->empty()) OPENSSL_cleanse(v->data(), v->size());
    v->clear();
  }
}

// May be called again: a repeated call finds the state closed and reports nothing more. A failed
// transport also moves on to closed.
void DtlsTransport::Close() {
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->state == kStateConnected) {
      ERR_clear_error();
      // Writes close_notify to the outbox, so it has to come before the outbox is taken below. The
      // peer's reply is not awaited.
      SSL_shutdown(impl_->ssl.get());
    }
    if (impl_->state != kStateClosed) impl_->SetStateLocked(kStateClosed);
    impl_->stopTimer = true;
    out = impl_->TakeOutboxLocked();
    impl_->cv.notify_all();
  }
  // Done after mu is released, because TimerLoop needs mu to see stopTimer and end.
  if (impl_->timer.joinable()) {
    // Close can run in a callback on the timer thread, and a thread cannot join itself. Once
    // detached, it keeps the Impl alive through its own shared_ptr.
    if (impl_->timer.get_id() == std::this_thread::get_id()) {
      impl_->timer.detach();
    } else {
      impl_->timer.join();
    }
  }
  impl_->Flush(std::move(out));
}

}  // namespace voxharbor::rtc
