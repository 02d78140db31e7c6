/*
 * Checks the certificate and fingerprint helpers, the packet sorting and the role choice with
 * tables, then runs real handshakes between two transports. Link joins the two in memory: the send
 * function of one calls HandleDatagram of the other directly, so much of a handshake runs in
 * nested calls on the thread that called Start, with the timer threads covering losses. Callbacks
 * record what each end saw under Link::mu, and the tests wait for a final state before they read
 * it.
 */
#include "client/rtc/transport/dtls_transport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "client/rtc/loopback_test_support.h"
#include "client/rtc/transport/certificate.h"
#include "client/rtc/transport/srtp_session.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

TEST(CertificateTest, FingerprintIsSha256InSdpForm) {
  auto a = Certificate::Generate();
  auto b = Certificate::Generate();
  ASSERT_TRUE(a.ok() && b.ok());
  // 31 pairs with a colon and one without make 32 bytes, the length of a SHA-256 digest.
  static const std::regex kForm("sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}");
  EXPECT_TRUE(std::regex_match((*a)->Fingerprint(), kForm)) << (*a)->Fingerprint();
  EXPECT_NE((*a)->Fingerprint(), (*b)->Fingerprint()) << "one certificate per connection";
  auto again = CertificateFingerprint((*a)->X509());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, (*a)->Fingerprint());
  // ECDSA over P-256.
  EXPECT_EQ(EVP_PKEY_get_base_id((*a)->Key()), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_get_bits((*a)->Key()), 256);
  EXPECT_FALSE(CertificateFingerprint(nullptr).ok());
}

TEST(CertificateTest, FingerprintsCompareWithoutRegardToCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The rows cover letter case, surrounding white space, a different digest, a different hash
  // name, a digest that is just a prefix of the other, and two empty texts, which must not match
  // although they are the same.
  const Case cases[] = {
      {"sha-256 AB:CD:01", "sha-256 AB:CD:01", true},
      {"SHA-256 ab:cd:01", "sha-256 AB:CD:01", true},
      {"  sha-256 AB:CD:01\r\n", "sha-256 AB:CD:01", true},
      {"sha-256 AB:CD:02", "sha-256 AB:CD:01", false},
      {"sha-1 AB:CD:01", "sha-256 AB:CD:01", false},
      {"sha-256 AB:CD", "sha-256 AB:CD:01", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(FingerprintsEqual(c.a, c.b), c.equal);
  }
}

TEST(DemuxTest, FirstByteTellsWhatADatagramIs) {
  struct Case {
    uint8_t first;
    PacketClass want;
  };
  // Takes the first and last value of each range and the values just outside, so a bound that is
  // off by one fails here.
  const Case cases[] = {
      {0, PacketClass::kStun},        {3, PacketClass::kStun},
      {4, PacketClass::kUnknown},     {19, PacketClass::kUnknown},
      {20, PacketClass::kDtls},       {22, PacketClass::kDtls},
      {63, PacketClass::kDtls},       {64, PacketClass::kTurnChannel},
      {79, PacketClass::kTurnChannel}, {80, PacketClass::kUnknown},
      {127, PacketClass::kUnknown},   {128, PacketClass::kRtp},
      {191, PacketClass::kRtp},       {192, PacketClass::kUnknown},
      {255, PacketClass::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.first});
    std::vector<uint8_t> d = {c.first, 0, 0, 0};
    EXPECT_EQ(ClassifyPacket(d), c.want);
  }
  EXPECT_EQ(ClassifyPacket({}), PacketClass::kUnknown);
}

TEST(DemuxTest, RtcpIsToldFromRtpByPacketType) {
  struct Case {
    uint8_t second;
    bool rtcp;
  };
  // 0xe6 is 230, the marker bit 128 plus payload type 102. It lies above 223 and so stays RTP; 191
  // and 224 are the neighbours of the RTCP range.
  const Case cases[] = {{111, false}, {102, false}, {0xe6, false} /* marker + 102 */,
                        {191, false}, {192, true},  {200, true},  {201, true},
                        {205, true},  {206, true},  {223, true},  {224, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.second});
    std::vector<uint8_t> d = {0x80, c.second, 0, 1};
    EXPECT_EQ(IsRtcp(d), c.rtcp);
  }
  // One byte is too short to hold a packet type, so the answer is false and the second byte is not
  // read.
  EXPECT_FALSE(IsRtcp(std::vector<uint8_t>{0x80}));
}

TEST(DtlsRoleTest, RoleFollowsTheRemoteSetup) {
  EXPECT_EQ(*DtlsRoleForAnswer("actpass"), DtlsRole::kClient);
  EXPECT_EQ(*DtlsRoleForAnswer("passive"), DtlsRole::kClient);
  EXPECT_EQ(*DtlsRoleForAnswer("active"), DtlsRole::kServer);
  EXPECT_FALSE(DtlsRoleForAnswer("holdconn").ok());
  EXPECT_FALSE(DtlsRoleForAnswer("").ok());
  EXPECT_EQ(*DtlsRoleForOffer("active"), DtlsRole::kServer);
  EXPECT_EQ(*DtlsRoleForOffer("passive"), DtlsRole::kClient);
  EXPECT_FALSE(DtlsRoleForOffer("actpass").ok()) << "an answer must pick a side";
  EXPECT_EQ(SetupAttribute(DtlsRole::kClient), "active");
  EXPECT_EQ(SetupAttribute(DtlsRole::kServer), "passive");
}

TEST(DtlsTransportTest, CreateRefusesMissingCertificateAndOtherHashes) {
  auto cert = Certificate::Generate();
  ASSERT_TRUE(cert.ok());
  DtlsConfig noCert;
  // The fingerprint is valid, so the missing certificate is the one reason left for the refusal.
  noCert.remoteFingerprint = (*cert)->Fingerprint();
  EXPECT_FALSE(DtlsTransport::Create(noCert, nullptr, {}).ok());
  // "sha-256" without a digest is one character short of the prefix that Create looks for.
  for (const char* fp : {"", "sha-1 AB:CD", "sha-256", "md5 AB"}) {
    SCOPED_TRACE(fp);
    DtlsConfig c;
    c.certificate = *cert;
    c.remoteFingerprint = fp;
    EXPECT_FALSE(DtlsTransport::Create(c, nullptr, {}).ok());
  }
}

// Link: two DTLS transports joined in memory; `drop` decides per datagram
// (counted from 0 in each direction) whether it is lost.
struct Link {
  // What one side of the link has and what its callbacks recorded. The recorded fields are guarded
  // by Link::mu.
  struct End {
    std::unique_ptr<DtlsTransport> t;
    std::vector<std::string> states;
    std::optional<SrtpKeys> keys;
    base::Error err;
    // Whether the other end had its keys when this one reported connected.
    std::optional<bool> otherHadKeys;
  };
  std::mutex mu;
  std::condition_variable cv;
  End client, server;
  std::shared_ptr<const Certificate> cc, sc;
  std::function<bool(bool fromClient, int index)> drop;
  // Numbers the datagrams of each direction. They are atomic because a timer thread may send at
  // the same time as the thread that called Start.
  std::atomic<int> fromClient{0}, fromServer{0};

  // The callbacks keep references to this Link and to e, so both have to outlive the transport's
  // last callback.
  DtlsCallbacks Callbacks(End& e) {
    DtlsCallbacks cb;
    cb.onState = [this, &e](const State& s) {
      std::lock_guard lock(mu);
      // Looks at the opposite end at the very moment this one reports connected; a check after the
      // handshake could not show the order.
      if (s == "connected") e.otherHadKeys = (&e == &client ? server : client).keys.has_value();
      e.states.push_back(s);
      cv.notify_all();
    };
    cb.onKeys = [this, &e](const SrtpKeys& k) {
      std::lock_guard lock(mu);
      // Has to be a copy, since the transport wipes its own keys once this returns.
      e.keys = k;
    };
    cb.onError = [this, &e](const base::Error& err) {
      std::lock_guard lock(mu);
      e.err = err;
    };
    return cb;
  }

  // Build: the client expects `serverFp`, the server expects `clientFp`.
  void Build(std::string clientExpects, std::string serverExpects, DtlsConfig base = {}) {
    DtlsConfig c = base, s = base;
    c.role = DtlsRole::kClient;
    c.certificate = cc;
    c.remoteFingerprint = std::move(clientExpects);
    s.role = DtlsRole::kServer;
    s.certificate = sc;
    s.remoteFingerprint = std::move(serverExpects);
    // The send functions use client.t and server.t, which are set at the end of Build. That works
    // because a transport sends nothing before Start.
    auto ct = DtlsTransport::Create(
        c,
        [this](std::span<const uint8_t> d) -> base::Error {
          int i = fromClient++;
          // A lost datagram is still reported as sent, as on a real network, so the sender learns
          // of it through its timer alone.
          if (drop && drop(true, i)) return {};
          server.t->HandleDatagram(d);
          return {};
        },
        Callbacks(client));
    auto st = DtlsTransport::Create(
        s,
        [this](std::span<const uint8_t> d) -> base::Error {
          int i = fromServer++;
          if (drop && drop(false, i)) return {};
          client.t->HandleDatagram(d);
          return {};
        },
        Callbacks(server));
    ASSERT_TRUE(ct.ok()) << ct.error().Message();
    ASSERT_TRUE(st.ok()) << st.error().Message();
    client.t = std::move(*ct);
    server.t = std::move(*st);
  }
  Link() {
    cc = *Certificate::Generate();
    sc = *Certificate::Generate();
  }
  ~Link() {
    // The send functions reach across; stop both timers before freeing.
    if (client.t) client.t->Close();
    if (server.t) server.t->Close();
  }
  bool WaitFinal(End& e) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kWait, [&] {
      // Searches the whole history and not just the last state, because an end may have been
      // connected and already be closed again.
      for (auto& s : e.states)
        if (s == "connected" || s == "failed") return true;
      return false;
    });
  }
  // Reads states without locking, so the caller must hold mu.
  static bool Has(const End& e, std::string_view s) {
    return std::find(e.states.begin(), e.states.end(), s) != e.states.end();
  }
};

TEST(DtlsTransportTest, HandshakeExportsMatchingKeysForBothDirections) {
  Link l;
  l.Build(l.sc->Fingerprint(), l.cc->Fingerprint());
  // The server is started first, so it can answer the client's hello as soon as it arrives.
  l.server.t->Start();
  l.client.t->Start();
  ASSERT_TRUE(l.WaitFinal(l.client));
  ASSERT_TRUE(l.WaitFinal(l.server));
  // Declared after l and therefore released before ~Link runs. The destructor's Close reports
  // through callbacks that take this same mutex and would otherwise block.
  std::lock_guard lock(l.mu);
  ASSERT_TRUE(Link::Has(l.client, "connected"));
  ASSERT_TRUE(Link::Has(l.server, "connected"));
  // "new" is missing because a state is reported when it changes, and a transport begins in that
  // one.
  EXPECT_EQ(l.client.states, (std::vector<std::string>{"connecting", "connected"}));
  ASSERT_TRUE(l.client.keys && l.server.keys);
  const auto& c = *l.client.keys;
  const auto& s = *l.server.keys;
  EXPECT_EQ(c.profile, s.profile);
  EXPECT_EQ(c.profile, SrtpGcmSupported() ? SrtpProfile::kAeadAes128Gcm
                                          : SrtpProfile::kAes128CmSha1_80);
  // What one end uses to protect, the other must use to unprotect, so local and remote are
  // compared crosswise.
  EXPECT_EQ(c.localKey, s.remoteKey);
  EXPECT_EQ(c.localSalt, s.remoteSalt);
  EXPECT_EQ(c.remoteKey, s.localKey);
  EXPECT_EQ(c.remoteSalt, s.localSalt);
  // Equal keys for both directions would mean that the exported block was cut at the wrong
  // offsets.
  EXPECT_NE(c.localKey, c.remoteKey);
  EXPECT_TRUE(FingerprintsEqual(l.client.t->RemoteFingerprint(), l.sc->Fingerprint()));
  EXPECT_TRUE(FingerprintsEqual(l.server.t->RemoteFingerprint(), l.cc->Fingerprint()));
}

// The server's last flight lets the client complete, and a client that is
// connected sends media at once: the server's keys must be in place before
// that flight leaves. (The link here delivers each datagram inside the
// sender's send call, so the client completes while the server is still
// sending.)
TEST(DtlsTransportTest, ServerHoldsItsKeysBeforeItsLastFlightLetsTheClientComplete) {
  Link l;
  l.Build(l.sc->Fingerprint(), l.cc->Fingerprint());
  l.server.t->Start();
  l.client.t->Start();
  ASSERT_TRUE(l.WaitFinal(l.client));
  ASSERT_TRUE(l.WaitFinal(l.server));
  std::lock_guard lock(l.mu);
  ASSERT_TRUE(Link::Has(l.client, "connected"));
  // Set in the client's callback, which here runs while the server is still inside its send call.
  ASSERT_TRUE(l.client.otherHadKeys.has_value());
  EXPECT_TRUE(*l.client.otherHadKeys);
  // And each end has its own keys before it reports connected.
  ASSERT_TRUE(l.server.otherHadKeys.has_value());
  EXPECT_TRUE(l.server.keys && l.client.keys);
}

TEST(DtlsTransportTest, OfferingOnlyTheCmProfileAgreesOnIt) {
  Link l;
  DtlsConfig base;
  base.offerGcm = false;
  l.Build(l.sc->Fingerprint(), l.cc->Fingerprint(), base);
  l.server.t->Start();
  l.client.t->Start();
  ASSERT_TRUE(l.WaitFinal(l.client));
  std::lock_guard lock(l.mu);
  ASSERT_TRUE(l.client.keys);
  EXPECT_EQ(l.client.keys->profile, SrtpProfile::kAes128CmSha1_80);
  // 14 bytes is the salt of the CM profile; GCM would give 12.
  EXPECT_EQ(l.client.keys->localSalt.size(), 14u);
}

TEST(DtlsTransportTest, FingerprintMismatchFailsTheHandshakeOnEitherSide) {
  // A valid certificate that neither end uses, so its fingerprint is well formed but matches
  // nobody.
  auto stranger = *Certificate::Generate();
  for (bool clientChecksWrong : {true, false}) {
    SCOPED_TRACE(clientChecksWrong ? "client sees a foreign server" : "server sees a foreign client");
    Link l;
    l.Build(clientChecksWrong ? stranger->Fingerprint() : l.sc->Fingerprint(),
            clientChecksWrong ? l.cc->Fingerprint() : stranger->Fingerprint());
    l.server.t->Start();
    l.client.t->Start();
    auto& checker = clientChecksWrong ? l.client : l.server;
    auto& other = clientChecksWrong ? l.server : l.client;
    ASSERT_TRUE(l.WaitFinal(checker));
    // The other end reaches a final state through the alert that the checking end sends as it
    // fails.
    ASSERT_TRUE(l.WaitFinal(other));
    std::lock_guard lock(l.mu);
    EXPECT_FALSE(Link::Has(checker, "connected"));
    EXPECT_TRUE(Link::Has(checker, "failed"));
    EXPECT_EQ(checker.err, kErrDtlsFingerprint) << checker.err.Message();
    EXPECT_FALSE(checker.keys.has_value());
    // The side that checked never hands out keys; the alert fails the
    // other side too.
    EXPECT_FALSE(Link::Has(other, "connected"));
  }
}

TEST(DtlsTransportTest, LostFlightsAreRetransmitted) {
  Link l;
  DtlsConfig base;
  // Keeps the test short: the first repeat comes after 20 ms instead of the default second.
  base.initialRetransmit = 20ms;
  // Lose the first client hello and the server's first flight.
  l.drop = [](bool fromClient, int i) { return i == 0 && fromClient ? true : (!fromClient && i == 0); };
  l.Build(l.sc->Fingerprint(), l.cc->Fingerprint(), base);
  l.server.t->Start();
  l.client.t->Start();
  ASSERT_TRUE(l.WaitFinal(l.client));
  ASSERT_TRUE(l.WaitFinal(l.server));
  std::lock_guard lock(l.mu);
  EXPECT_TRUE(Link::Has(l.client, "connected"));
  EXPECT_TRUE(Link::Has(l.server, "connected"));
  // Which end's timer fires first depends on timing, so the two counts are added up.
  EXPECT_GT(l.client.t->Counters().retransmitTimeouts + l.server.t->Counters().retransmitTimeouts, 0u);
}

TEST(DtlsTransportTest, SilentPeerTimesOut) {
  Link l;
  DtlsConfig base;
  base.handshakeTimeout = 200ms;
  // Repeats fall due after about 20, 60 and 140 ms. The next would come at 300 ms, so the 200 ms
  // limit for the whole handshake ends it first.
  base.initialRetransmit = 20ms;
  l.drop = [](bool, int) { return true; };
  l.Build(l.sc->Fingerprint(), l.cc->Fingerprint(), base);
  // The server is not started, and the link drops everything as well, so the client hears nothing
  // at all.
  l.client.t->Start();
  ASSERT_TRUE(l.WaitFinal(l.client));
  std::lock_guard lock(l.mu);
  EXPECT_TRUE(Link::Has(l.client, "failed"));
  EXPECT_EQ(l.client.err, kErrDtlsTimeout);
}

TEST(DtlsTransportTest, GarbageBeforeAndDuringTheHandshakeIsSurvived) {
  Link l;
  l.Build(l.sc->Fingerprint(), l.cc->Fingerprint());
  std::vector<uint8_t> junk = {22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 1, 2, 3};
  l.server.t->HandleDatagram(junk);  // kept until Start, then discarded by OpenSSL
  // An empty datagram is counted as dropped and does not reach the inbox.
  l.server.t->HandleDatagram({});
  l.server.t->Start();
  l.client.t->Start();
  ASSERT_TRUE(l.WaitFinal(l.client));
  std::lock_guard lock(l.mu);
  EXPECT_TRUE(Link::Has(l.client, "connected"));
}

TEST(DtlsTransportTest, CloseSendsCloseNotifyAndThePeerCloses) {
  Link l;
  l.Build(l.sc->Fingerprint(), l.cc->Fingerprint());
  l.server.t->Start();
  l.client.t->Start();
  ASSERT_TRUE(l.WaitFinal(l.client));
  ASSERT_TRUE(l.WaitFinal(l.server));
  // The close_notify is delivered inside this call, and the server's read loop turns it into the
  // closed state. ~Link closes the client once more, which adds no further state.
  l.client.t->Close();
  std::unique_lock lock(l.mu);
  ASSERT_TRUE(l.cv.wait_for(lock, kWait, [&] { return Link::Has(l.server, "closed"); }));
  EXPECT_EQ(l.client.states.back(), "closed");
}

}  // namespace
}  // namespace voxharbor::rtc
