// The session component on its own: a host that is not the client, no
// server. What needs no link: the request path and the server operations
// without one, the checks of Connect, TrustCertificate and the own state,
// and the dispatcher's rule that only the current link changes the view.
#include "client/core/session/session_component.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json.h"
#include "base/task_group.h"

namespace voxharbor::core {

// SessionPeer reaches the component's event handlers and current session.
class SessionPeer {
 public:
  // Both calls run on the caller's thread and are done when this returns, so a test can check the
  // result at once. The caller must not hold the client lock, which the handlers take themselves.
  // It must also keep s and l alive, because the handlers receive them as weak pointers.
  static void Event(SessionComponent& c, const SessionPtr& s, const LinkPtr& l,
                    const std::string& t, const std::string& d) {
    proto::Envelope env;
    env.T = t;
    env.D.text = d;
    c.onEvent(s, l, env);
    // The drained step completes an event: audio syncs that the handler only asked for are run
    // here.
    c.onEventsDrained(l);
  }
  // MakeCurrent installs s with its link l as the current session.
  static void MakeCurrent(SessionComponent& c, const SessionPtr& s, const LinkPtr& l) {
    // Current() reads the session and its link together under this lock, so both are set under it.
    // Connect and its handshake are bypassed and l->conn is not set up here, while Request
    // dereferences it; such a link serves for events, not for requests.
    std::lock_guard lk(c.mu_);
    s->link = l;
    c.sess_ = s;
  }
};

namespace {

// sessionTestHost: the rest of the core as the session sees it, in plain
// fields guarded by `mu`, the lock the component is given as the client
// lock. It counts what the session asked of it.
class sessionTestHost final : public SessionHost {
 public:
  const Settings& settingsLocked() const override { return settings; }
  const std::vector<Bookmark>& bookmarksLocked() const override { return bookmarks; }
  const std::map<std::string, uint64_t>& lastChannelsLocked() const override { return last; }
  void setLastChannelLocked(const std::string& address, uint64_t channel) override {
    last[address] = channel;
  }
  std::string pinLocked(const std::string&) const override { return {}; }
  void updatePinLocked(const std::string&, const std::string&, std::string_view) override {}
  IdentityKey identityKeyLocked() const override { return {}; }
  const std::string& uidLocked() const override { return uid; }
  uint64_t dmSeenLocked(const std::string&) const override { return 0; }
  void sessionStartedLocked(const std::string&) override { ++started; }
  void sessionEndedLocked() override { ++ended; }
  void resetTalkLocked() override {}
  void welcomeLocked(const SessionPtr&, const LinkPtr&, const proto::Welcome&, Effects&) override {}
  std::set<uint32_t>& speakersLocked() override { return speakers; }
  std::vector<SavedDM>& openDMsLocked() override { return dms; }
  // True reports a payload that decoded, so a chat event never takes the dispatcher's failure path
  // with this host.
  bool chatEventLocked(const proto::Envelope&, Effects&) override { return true; }
  void screenEventLocked(const LinkPtr&, const proto::Envelope&, Effects&) override {}
  void usersLeftLocked() override {}
  void markDirtyLocked() override { ++dirty; }
  void markUrgentLocked() override { ++urgent; }
  std::optional<Notification> captureReminderLocked() override { return std::nullopt; }

  bool closed() const override { return isClosed; }
  // Once the group is closed this gives false, and GoAny then runs the work on its caller's
  // thread.
  bool goLoop(std::function<void()> fn) override { return tasks.Go(std::move(fn)); }
  // The collected effects are dropped and only the call is counted, so tests can tell that a
  // handler got as far as handing them over, not what they held.
  void run(Effects) override {
    std::lock_guard lk(outMu);
    ++runs;
  }
  void notify(const Notification&) override {}
  void emitCertPrompt(const CertPrompt&) override {}
  base::Error pinNow(const std::string&, const std::string&) override {
    std::lock_guard lk(outMu);
    ++pins;
    return {};
  }
  // Null is the answer for a server without screen sharing.
  std::shared_ptr<LinkVideo> newLinkVideo(const SessionPtr&, const LinkPtr&, const std::string&,
                                          const proto::Welcome&) override {
    return nullptr;
  }
  void linkUp(const LinkPtr&) override {}
  void linkStarted(const SessionPtr&, const LinkPtr&) override {}
  void linkClosing(const SessionPtr&, const LinkPtr&) override {}
  void videoOffer(const LinkPtr&, const proto::Envelope&) override {}
  void peerPacket(rtc::Packet) override {}
  void scheduleMediaCheck(const SessionPtr&, const LinkPtr&, base::Duration) override {}
  void updateEngine() override { note("updateEngine"); }
  void syncAudio() override { note("syncAudio"); }
  void emitTalking() override { note("emitTalking"); }
  void checkConsent() override { note("checkConsent"); }
  void playSound(const Sound& name) override { note("sound " + name); }
  void checkAFK() override { note("checkAFK"); }

  // Returns a copy, so a test can compare the list without holding outMu.
  std::vector<std::string> Calls() {
    std::lock_guard lk(outMu);
    return calls;
  }
  int Runs() {
    std::lock_guard lk(outMu);
    return runs;
  }

  std::mutex mu;  // the client lock
  Settings settings;
  std::vector<Bookmark> bookmarks;
  std::map<std::string, uint64_t> last;
  std::string uid = "selfuid";
  std::set<uint32_t> speakers;
  std::vector<SavedDM> dms;
  int started = 0;
  int ended = 0;
  int dirty = 0;
  int urgent = 0;
  bool isClosed = false;
  base::TaskGroup tasks;

 private:
  // Uses outMu and not the client lock, so recording works whether or not the caller holds mu.
  // Nothing is called back while outMu is held, so the two locks cannot be taken in opposite
  // orders.
  void note(std::string c) {
    std::lock_guard lk(outMu);
    calls.push_back(std::move(c));
  }
  std::mutex outMu;
  std::vector<std::string> calls;
  int runs = 0;
  int pins = 0;
};

// The host is declared before the session, so the session is destroyed first and its references to
// the host and to the host's mutex stay valid throughout.
class SessionComponentTest : public ::testing::Test {
 protected:
  SessionComponentTest() {
    SessionComponent::Options o;
    // The component's constructor dereferences mu and host, so both must be set before the options
    // are moved in.
    o.mu = &host.mu;
    o.host = &host;
    o.clock = &base::SystemClock();
    o.ctx = base::Background();
    o.gate = std::make_shared<EventGate>();
    session = std::make_unique<SessionComponent>(std::move(o));
  }
  ~SessionComponentTest() override {
    // Close comes before Wait so that no new task can join while the running ones are waited for.
    // Both happen before the members are destroyed, since a task may still use the session or the
    // host.
    host.tasks.Close();
    host.tasks.Wait();
  }

  sessionTestHost host;
  std::unique_ptr<SessionComponent> session;
};

// Marshals a real proto::User, so the payload follows the codec's own field names; sid 7 gives the
// UID "uid7". A failed marshal is recorded with EXPECT, because gtest's ASSERT macros cannot be
// used in a function that returns a value.
std::string userJSON(uint32_t sid, const std::string& nick) {
  proto::User u;
  u.Session = sid;
  u.Nick = nick;
  u.Channel = 1;
  u.UID = "uid" + std::to_string(sid);
  u.Role = "user";
  base::Result<std::string> text = base::json::Marshal(u);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

TEST_F(SessionComponentTest, RequestsWithoutALinkAreNotConnected) {
  EXPECT_EQ(session->Current().first, nullptr);
  EXPECT_EQ(session->Current().second, nullptr);
  EXPECT_TRUE(base::Is(session->Request(proto::kTypePoke, proto::PokeReq{7, "hi"}), kErrNotConnected));
  proto::BanList bans;
  EXPECT_TRUE(base::Is(session->RequestEmpty(proto::kTypeModBans, &bans), kErrNotConnected));
  EXPECT_TRUE(base::Is(session->JoinChannel(2, "pw"), kErrNotConnected));
  EXPECT_TRUE(base::Is(session->Kick(7, false, "bye"), kErrNotConnected));
  EXPECT_TRUE(base::Is(session->BanList().error(), kErrNotConnected));
  EXPECT_TRUE(base::Is(session->UserInfo(7).error(), kErrNotConnected));
  EXPECT_TRUE(base::Is(session->SetEchoTest(true), kErrNotConnected));
  // A join that failed remembers no password.
  std::lock_guard lk(host.mu);
  // The lookup needs the lock held by its caller, while the operations above take it themselves;
  // locking earlier would deadlock on the non-recursive mutex.
  EXPECT_EQ(session->ChannelPasswordLocked("", 2), "");
}

// No link exists here, so a check made after asking would yield kErrNotConnected. Getting the
// specific error shows the order. Names and keys made only of spaces or tabs count as empty.
TEST_F(SessionComponentTest, OperationsCheckTheirInputBeforeAsking) {
  EXPECT_TRUE(base::Is(session->JoinChannel(0, ""), kErrInvalidChannel));
  proto::ChannelSpec spec;
  spec.Name = "  ";
  EXPECT_TRUE(base::Is(session->CreateChannel(spec).error(), kErrEmptyChannelName));
  EXPECT_TRUE(base::Is(session->UsePrivilegeKey(" \t").error(), kErrEmptyPrivilegeKey));
  EXPECT_TRUE(base::Is(session->SetNick("  "), kErrEmptyNick));
}

TEST_F(SessionComponentTest, ConnectChecksBeforeAnythingBecomesCurrent) {
  EXPECT_TRUE(session->Connect(ConnectRequest{"", "alice", "", 0, ""}));
  host.isClosed = true;
  EXPECT_TRUE(base::Is(session->Connect(ConnectRequest{"127.0.0.1:1", "alice", "", 0, ""}),
                       kErrShutDown));
  std::lock_guard lk(host.mu);
  EXPECT_EQ(session->CurrentLocked(), nullptr);
  // Compared with a default ConnState, so a refused Connect must leave the shown status as it
  // began.
  EXPECT_EQ(session->ConnLocked().Status, ConnState{}.Status);
  EXPECT_EQ(host.started, 0);
}

TEST_F(SessionComponentTest, WithoutASessionDisconnectAndReconnectDoNothing) {
  session->Disconnect();
  EXPECT_TRUE(base::Is(session->Reconnect(), kErrNoPrevious));
  EXPECT_EQ(host.ended, 0);
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(SessionComponentTest, TrustCertificateChecksTheFingerprint) {
  EXPECT_TRUE(base::Is(session->TrustCertificate("127.0.0.1:1", "not hex"), kErrInvalidFingerprint));
}

TEST_F(SessionComponentTest, OwnStateChangesLocallyWithoutASession) {
  ASSERT_FALSE(session->SetMuted(true));
  {
    std::lock_guard lk(host.mu);
    EXPECT_TRUE(session->SelfLocked().muted);
    EXPECT_EQ(host.urgent, 1);
  }
  // The whole list is compared, so both the order of the calls and the absence of others, such as
  // updateEngine, are part of the check.
  EXPECT_EQ(host.Calls(),
            (std::vector<std::string>{"syncAudio", "checkConsent", "sound mute", "checkAFK"}));
  // The same state again changes nothing and tells no one.
  ASSERT_FALSE(session->SetMuted(true));
  EXPECT_EQ(host.Calls().size(), 4u);
  // Deafening, then unmuting, which also ends deafness.
  ASSERT_FALSE(session->SetDeaf(true));
  // Before this call both flags are true; clearing muted must clear deaf as well.
  ASSERT_FALSE(session->SetMuted(false));
  std::lock_guard lk(host.mu);
  EXPECT_FALSE(session->SelfLocked().muted);
  EXPECT_FALSE(session->SelfLocked().deaf);
}

TEST_F(SessionComponentTest, AnEventOfASessionThatIsNotCurrentIsIgnored) {
  auto s = std::make_shared<Session>();
  auto l = std::make_shared<Link>();
  SessionPeer::Event(*session, s, l, "user.join", userJSON(7, "bob"));
  std::lock_guard lk(host.mu);
  EXPECT_TRUE(session->ViewLocked().users.empty());
  EXPECT_EQ(host.dirty + host.urgent, 0);
  EXPECT_EQ(host.Runs(), 0);
}

TEST_F(SessionComponentTest, OnlyTheCurrentLinkChangesTheView) {
  auto s = std::make_shared<Session>();
  auto l = std::make_shared<Link>();
  SessionPeer::MakeCurrent(*session, s, l);
  // A link of the current session that is not its installed one.
  SessionPeer::Event(*session, s, std::make_shared<Link>(), "user.join", userJSON(8, "carol"));
  EXPECT_EQ(host.Runs(), 0);
  SessionPeer::Event(*session, s, l, "user.join", userJSON(7, "bob"));
  EXPECT_EQ(host.Runs(), 1);
  std::lock_guard lk(host.mu);
  // ASSERT stops the test on an empty view, where begin() on the next line could not be
  // dereferenced.
  ASSERT_EQ(session->ViewLocked().users.size(), 1u);
  EXPECT_EQ(session->ViewLocked().users.begin()->second.Nick, "bob");
  // The sum accepts either mark, since the test does not fix whether a join is shown at once or
  // later.
  EXPECT_GT(host.dirty + host.urgent, 0);
}

}  // namespace
}  // namespace voxharbor::core
