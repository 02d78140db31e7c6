/*
 * Runs the real manager and its polling task against a fake key source and a fake clock. A test
 * changes the set of held keys, lets the clock advance so that the task polls them, then drains
 * the event queue and compares. The test thread and the task run in parallel, so the fixture waits
 * for the task to park before and after it moves the clock. Captures block their caller and
 * therefore run on threads of their own, with the result handed back in a future. The last test
 * uses the system clock instead and simply waits for events.
 */
#include "client/hotkey/manager.h"
#include "client/hotkey/testing/key_codes.h"

#include <future>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxharbor::hotkey {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using namespace testing_codes;

// FakeSource: keys are held by the test; the manager's task polls them.
class FakeSource final : public source {
 public:
  std::vector<Code> captureCodes() override { return platformKeymap().Codes(); }
  base::Error close() override {
    std::lock_guard lk(mu_);
    closes_++;
    return close_err_;
  }
  void poll(std::vector<bool>& down) override {
    std::lock_guard lk(mu_);
    // The task must size its vector for the list it last passed to watch(), since position i
    // stands for watched_[i]. The loop checks both sizes, so a mismatch fails the test without an
    // access out of range.
    EXPECT_EQ(down.size(), watched_.size());
    for (size_t i = 0; i < down.size() && i < watched_.size(); i++) {
      down[i] = held_.count(watched_[i]) > 0;
    }
    polls_++;
  }
  void requestPermission() override {
    std::lock_guard lk(mu_);
    permission_requests_++;
  }
  Status status() override {
    std::lock_guard lk(mu_);
    return status_;
  }
  void watch(const std::vector<Code>& codes) override {
    {
      std::lock_guard lk(mu_);
      watched_ = codes;
      watches_.push_back(codes);
    }
    // Notified after the lock is released, so that the woken waiter can take mu_ at once.
    cv_.notify_all();
  }

  // Changes the held set without waking the task: the key is seen at the next poll, and a press
  // undone before that poll goes unnoticed.
  void Press(Code c) {
    std::lock_guard lk(mu_);
    held_.insert(c);
  }
  void Release(Code c) {
    std::lock_guard lk(mu_);
    held_.erase(c);
  }
  void ReleaseAll() {
    std::lock_guard lk(mu_);
    held_.clear();
  }
  void SetStatus(Status s) {
    std::lock_guard lk(mu_);
    status_ = std::move(s);
  }
  void SetCloseError(base::Error err) {
    std::lock_guard lk(mu_);
    close_err_ = std::move(err);
  }
  int Polls() {
    std::lock_guard lk(mu_);
    return polls_;
  }
  int Closes() {
    std::lock_guard lk(mu_);
    return closes_;
  }
  int PermissionRequests() {
    std::lock_guard lk(mu_);
    return permission_requests_;
  }
  std::vector<std::vector<Code>> Watches() {
    std::lock_guard lk(mu_);
    return watches_;
  }
  std::vector<Code> Watched() {
    std::lock_guard lk(mu_);
    return watched_;
  }
  // WaitWatches waits until at least n watch lists were set.
  bool WaitWatches(size_t n) {
    // The predicate is checked before the first wait, so a list set earlier counts. The limit runs
    // in real time because the fake clock does not move while the test waits here.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return watches_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<Code> held_;
  std::vector<Code> watched_;
  std::vector<std::vector<Code>> watches_;
  int polls_ = 0;
  int closes_ = 0;
  int permission_requests_ = 0;
  // Supported by default, since Capture otherwise returns kErrHotkeysUnsupported before it reaches
  // the task.
  Status status_{true, "evdev", false, ""};
  base::Error close_err_;
};

Event Down(const char* a) { return Event{a, true}; }
Event Up(const char* a) { return Event{a, false}; }

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = std::make_unique<FakeSource>();
    // The manager takes ownership; this pointer stays usable until m_ is destroyed. Close() does
    // not destroy the source, so its counters can still be read afterwards.
    src_ = s.get();
    m_ = newManager(std::move(s), clock_);
    Idle();
  }
  // Destroying the manager joins the polling task while clock_, which the manager holds by
  // reference, still exists.
  void TearDown() override { m_.reset(); }

  // SetBindings raises the wake flag before it returns, and the task clears its parked mark before
  // it takes that flag. A wait started after such a call therefore cannot succeed on the parked
  // state from before it.
  void Idle() { ASSERT_TRUE(m_->WaitIdle()); }
  // Tick lets time pass: every timer due within d fires and the task runs
  // each step it leads to.
  void Tick(base::Duration d = kPollInterval) {
    // The task must have armed its timer before the clock moves; otherwise the delay would be
    // counted from the advanced time and the poll would come late.
    Idle();
    clock_.Advance(d);
    Idle();
  }
  void Bind(const Bindings& b) {
    m_->SetBindings(b);
    Idle();
  }
  std::vector<Event> Drain() {
    std::vector<Event> out;
    while (auto e = m_->Events().TryPop()) out.push_back(*e);
    return out;
  }
  // Adds to whatever is queued until a push is refused. The name "filler" tells these events apart
  // from those of bound actions.
  void Fill() {
    while (m_->Events().TryPush(Event{"filler", true}) == base::PushResult::kOk) {
    }
  }

  // StartCapture begins a capture on another thread and waits until the
  // task serves it (it sends the capture codes as the watch list).
  std::future<base::Result<Binding>> StartCapture(base::ContextPtr ctx = base::Background()) {
    Idle();  // no step left over that could send a watch list of its own
    // Counted before the thread starts, so that the new watch list cannot slip in ahead of the
    // count and be missed.
    const size_t before = src_->Watches().size();
    auto fut = std::async(std::launch::async, [this, ctx] { return m_->Capture(ctx); });
    EXPECT_TRUE(src_->WaitWatches(before + 1));
    // The watch list is set before the first poll of the same step. Waiting for the step to end
    // puts that poll behind us, so a key pressed after this function returns is new to the
    // capture.
    Idle();
    return fut;
  }
  static base::Result<Binding> Get(std::future<base::Result<Binding>>& fut) {
    EXPECT_EQ(fut.wait_for(10s), std::future_status::ready);
    return fut.get();
  }

  base::FakeClock clock_;
  FakeSource* src_ = nullptr;
  std::unique_ptr<Manager> m_;
};

TEST_F(ManagerTest, IdleWithoutBindings) {
  Tick(1s);
  EXPECT_EQ(src_->Polls(), 0);
  // With nothing watched and no failed send, step() returns zero and armTimer schedules nothing.
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  EXPECT_THAT(Drain(), IsEmpty());
}

TEST_F(ManagerTest, WatchesSortedUnionAndPollsEvery5ms) {
  // A occurs in both actions but is watched once: compile() sorts all codes and drops duplicates.
  Bind({{"ptt", {{{Ctrl, A}}}}, {"mute", {{{A}}, {{Mouse(4)}}}}});
  EXPECT_THAT(src_->Watched(), ElementsAre(A, Ctrl, Mouse(4)));
  const int polls = src_->Polls();
  EXPECT_EQ(polls, 1);  // the step after SetBindings
  Tick(4ms);
  EXPECT_EQ(src_->Polls(), polls);
  // 4 ms + 1 ms completes the 5 ms counted from the step that SetBindings caused.
  Tick(1ms);
  EXPECT_EQ(src_->Polls(), polls + 1);
  Tick();
  EXPECT_EQ(src_->Polls(), polls + 2);

  // Unbinding everything stops the polling.
  Bind({});
  const int after = src_->Polls();
  Tick(1s);
  EXPECT_EQ(src_->Polls(), after);
  EXPECT_THAT(src_->Watched(), IsEmpty());
}

TEST_F(ManagerTest, PressAndReleaseOfACombination) {
  Bind({{"ptt", {{{Ctrl, A}}}}});
  src_->Press(A);
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());  // A alone is not the combination
  src_->Press(Ctrl);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("ptt")));
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());  // held: nothing new
  src_->Press(B);
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());  // extra keys do not matter
  src_->Release(Ctrl);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Up("ptt")));
}

TEST_F(ManagerTest, MouseButtons) {
  Bind({{"whisper:x", {{{Shift, Mouse(5)}}}}});
  src_->Press(Shift);
  src_->Press(Mouse(5));
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("whisper:x")));
  src_->Release(Mouse(5));
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Up("whisper:x")));
}

TEST_F(ManagerTest, TwoBindingsOfOneAction) {
  Bind({{"ptt", {{{A}}, {{B}}}}});
  src_->Press(A);
  src_->Press(B);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("ptt")));
  // {B} is still fully held, so the action stays wanted and no event is due.
  src_->Release(A);
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());
  src_->Release(B);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Up("ptt")));
}

TEST_F(ManagerTest, EventsInNameOrderReleasesFirst) {
  Bind({{"b", {{{A}}}}, {"a", {{{A}}}}, {"c", {{{B}}}}});
  src_->Press(A);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("a"), Down("b")));
  // One poll sees both changes. emit() goes through the actions twice, releases first, so "c" goes
  // down after "a" and "b" are up although all three change in the same step.
  src_->Release(A);
  src_->Press(B);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Up("a"), Up("b"), Down("c")));
}

TEST_F(ManagerTest, NamesOrderedByteWise) {
  // Names compare as unsigned bytes: 0x5A (Z) < 0x7A (z) < 0xC3.
  Bind({{"\xC3\xA9", {{{A}}}}, {"z", {{{A}}}}, {"Z", {{{A}}}}});
  src_->Press(A);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("Z"), Down("z"), Down("\xC3\xA9")));
}

TEST_F(ManagerTest, ReplacingBindingsKeepsHeldState) {
  Bind({{"ptt", {{{A}}}}, {"mute", {{{B}}}}});
  src_->Press(A);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("ptt")));

  // "ptt" stays bound: no event, also with a changed unrelated binding.
  Bind({{"ptt", {{{A}}}}, {"mute", {{{C}}}}});
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());
  // "ptt" bound to another combination that is held too: still nothing.
  src_->Press(B);
  // B has to be held before the rebinding: the step that compiles the new bindings also polls, and
  // finding B up there would release "ptt".
  Bind({{"ptt", {{{B}}}}});
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());

  // Removed while held: exactly one release, then forgotten.
  Bind({{"mute", {{{C}}}}});
  // No tick is needed, because the release goes out in the step that SetBindings wakes. After that
  // the orphan is erased, so later rebindings have nothing left to release.
  EXPECT_THAT(Drain(), ElementsAre(Up("ptt")));
  Tick();
  Bind({{"mute", {{{C}}}}, {"other", {{{K}}}}});
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());
}

TEST_F(ManagerTest, RemovedActionNotHeldIsDropped) {
  Bind({{"ptt", {{{A}}}}});
  // A is never pressed, so no Down was sent and compile() keeps no orphan for "ptt".
  Tick();
  Bind({});
  Tick(1s);
  EXPECT_THAT(Drain(), IsEmpty());
}

TEST_F(ManagerTest, RebindingAnOrphanBeforeItsReleaseWentOut) {
  Bind({{"ptt", {{{A}}}}});
  src_->Press(A);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("ptt")));
  Fill();
  Bind({});  // the release cannot go out: "ptt" is an orphan
  // compile() copies `sent` from the orphan by name. A is still down, so wanted and sent agree and
  // the failed release is no longer due.
  Bind({{"ptt", {{{A}}}}});  // bound again while still held
  Drain();
  Tick(kSendRetryInterval);
  EXPECT_THAT(Drain(), IsEmpty());  // it stayed down all along
  src_->Release(A);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Up("ptt")));
}

TEST_F(ManagerTest, FullQueueRetriesOnlyTheCurrentState) {
  Bind({{"ptt", {{{A}}}}});
  Fill();
  src_->Press(A);
  Tick();
  src_->Release(A);
  // The refused push left `sent` false. With A up again, wanted and sent agree, and nothing
  // remains to be retried.
  Tick();
  // A press and release both in the full period are never delivered.
  std::vector<Event> got = Drain();
  EXPECT_EQ(got.size(), kEventCapacity);
  for (const Event& e : got) EXPECT_EQ(e.Action, "filler");
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());

  // A change while full is delivered at the first step after draining.
  Fill();
  src_->Press(A);
  Tick();
  Tick();
  Drain();
  // The binding keeps the 5 ms poll going, so the retry comes with the next poll rather than after
  // kSendRetryInterval.
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("ptt")));
}

TEST_F(ManagerTest, OrphanReleaseRetriedWithin50ms) {
  Bind({{"ptt", {{{A}}}}});
  src_->Press(A);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("ptt")));
  Fill();
  Bind({});  // nothing watched: only the retry timer wakes the task
  // Taking events out does not wake the task; the release waits for the timer set after the failed
  // send, which the ticks of 49 ms and 1 ms reach at exactly 50 ms.
  EXPECT_EQ(Drain().size(), kEventCapacity);
  Tick(kSendRetryInterval - 1ms);
  EXPECT_THAT(Drain(), IsEmpty());
  Tick(1ms);
  EXPECT_THAT(Drain(), ElementsAre(Up("ptt")));
  Tick(1s);
  EXPECT_THAT(Drain(), IsEmpty());
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(ManagerTest, CaptureRecordsACombination) {
  auto fut = StartCapture();
  EXPECT_EQ(src_->Watched(), platformKeymap().Codes());
  src_->Press(Shift);
  Tick(kCapturePollInterval);
  src_->Press(A);
  Tick(kCapturePollInterval);
  src_->Release(A);
  Tick(kCapturePollInterval);
  // Shift and B are two keys, as Shift and A were; an equal count does not replace the combination
  // recorded first.
  src_->Press(B);
  Tick(kCapturePollInterval);
  src_->ReleaseAll();
  Tick(kCapturePollInterval);
  auto r = Get(fut);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_THAT(r->Keys, ElementsAre(Shift, A));
  // Back to the normal watch list (nothing bound: idle).
  EXPECT_THAT(src_->Watched(), IsEmpty());
  const int polls = src_->Polls();
  Tick(1s);
  EXPECT_EQ(src_->Polls(), polls);
}

TEST_F(ManagerTest, CapturePollsEvery10ms) {
  auto fut = StartCapture();
  const int polls = src_->Polls();
  Tick(kPollInterval);
  EXPECT_EQ(src_->Polls(), polls);
  Tick(kPollInterval);
  EXPECT_EQ(src_->Polls(), polls + 1);
  src_->Press(K);
  Tick(kCapturePollInterval);
  src_->Release(K);
  Tick(kCapturePollInterval);
  auto r = Get(fut);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(r->Keys, ElementsAre(K));
}

TEST_F(ManagerTest, CaptureIgnoresKeysHeldAtItsStart) {
  // Ctrl stays down to the end. It neither enters the result nor keeps the capture from finishing
  // when K is released.
  src_->Press(Ctrl);
  auto fut = StartCapture();
  src_->Press(K);
  Tick(kCapturePollInterval);
  src_->Release(K);
  Tick(kCapturePollInterval);
  auto r = Get(fut);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(r->Keys, ElementsAre(K));
}

TEST_F(ManagerTest, CaptureErrorsOfLoneKeys) {
  struct Case {
    // Pressed one per poll and held together, then released at once. `want` is compared only in
    // the cases without an error.
    std::vector<Code> keys;
    std::vector<Code> want;
    base::Error err;
  };
  const Case cases[] = {
      {{Esc}, {}, kErrCaptureCanceled},
      {{Ctrl, Esc}, {Ctrl, Esc}, {}},
      {{Mouse(1)}, {}, kErrLeftClickAlone},
      {{Ctrl, Mouse(1)}, {Ctrl, Mouse(1)}, {}},
  };
  for (const Case& c : cases) {
    auto fut = StartCapture();
    for (Code k : c.keys) {
      src_->Press(k);
      Tick(kCapturePollInterval);
    }
    src_->ReleaseAll();
    Tick(kCapturePollInterval);
    auto r = Get(fut);
    if (c.err) {
      EXPECT_EQ(r.error(), c.err) << r.error().Message();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r->Keys, c.want);
    }
  }
}

TEST_F(ManagerTest, SecondCaptureReplacesFirst) {
  auto first = StartCapture();
  src_->Press(A);
  Tick(kCapturePollInterval);
  // The new call answers the first capture itself, under the manager's lock. The task then sees a
  // different request and builds a new capture state, which sends the capture codes again.
  auto second = StartCapture();
  auto r1 = Get(first);
  EXPECT_EQ(r1.error(), kErrCaptureCanceled);
  // The second starts fresh: A, held at its start, is ignored.
  src_->Press(B);
  Tick(kCapturePollInterval);
  src_->Release(B);
  Tick(kCapturePollInterval);
  auto r2 = Get(second);
  ASSERT_TRUE(r2.ok()) << r2.error().Message();
  EXPECT_THAT(r2->Keys, ElementsAre(B));
}

TEST_F(ManagerTest, ConcurrentCapturesLastOneWins) {
  constexpr int kCallers = 4;
  std::mutex mu;
  std::condition_variable cv;
  int canceled = 0;
  std::vector<std::future<base::Result<Binding>>> futs;
  for (int i = 0; i < kCallers; i++) {
    futs.push_back(std::async(std::launch::async, [&] {
      auto r = m_->Capture(base::Background());
      if (r.error() == kErrCaptureCanceled) {
        std::lock_guard lk(mu);
        canceled++;
        cv.notify_all();
      }
      return r;
    }));
  }
  {
    std::unique_lock lk(mu);
    // Each newer call cancels the one pending before it, so three cancellations among four callers
    // mean that all four have registered and one is left.
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return canceled == kCallers - 1; }));
  }
  // The survivor's wake-up may still be on its way; the next capture poll
  // serves it in any case.
  Tick(kCapturePollInterval);
  // Pressed only once the survivor is being served; a key already down at its first poll would be
  // ignored.
  src_->Press(K);
  Tick(kCapturePollInterval);
  src_->Release(K);
  Tick(kCapturePollInterval);
  int ok = 0;
  for (auto& f : futs) {
    auto r = Get(f);
    if (r.ok()) {
      ok++;
      EXPECT_THAT(r->Keys, ElementsAre(K));
    } else {
      EXPECT_EQ(r.error(), kErrCaptureCanceled);
    }
  }
  EXPECT_EQ(ok, 1);
}

TEST_F(ManagerTest, CaptureReleasesHeldActionsAndBlocksPresses) {
  Bind({{"ptt", {{{A}}}}});
  src_->Press(A);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("ptt")));
  auto fut = StartCapture();
  // While a capture runs no action is wanted, so "ptt" is released although A is still physically
  // held.
  EXPECT_THAT(Drain(), ElementsAre(Up("ptt")));
  src_->Press(B);
  Tick(kCapturePollInterval);
  src_->Release(B);
  Tick(kCapturePollInterval);  // finishes; the step after restores the watch list
  auto r = Get(fut);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(r->Keys, ElementsAre(B));
  EXPECT_THAT(src_->Watched(), ElementsAre(A));
  // A is still held: "ptt" is pressed again once the capture is over.
  EXPECT_THAT(Drain(), ElementsAre(Down("ptt")));
}

TEST_F(ManagerTest, CaptureWithdrawnByContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto fut = StartCapture(ctx);
  src_->Press(A);
  Tick(kCapturePollInterval);
  cancel();
  auto r = Get(fut);
  EXPECT_EQ(r.error(), base::kErrCanceled);
  // Capture withdraws its request and wakes the task before it returns, so this waits for the step
  // that restores the normal watch list.
  Idle();
  EXPECT_THAT(src_->Watched(), IsEmpty());  // the task stopped serving it
  src_->Release(A);
  Tick(1s);
}

TEST_F(ManagerTest, CaptureDeadline) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 15s, clock_);
  auto fut = StartCapture(ctx);
  // The context's deadline is on the fake clock, so advancing that clock ends the capture without
  // a real wait of 15 s.
  Tick(15s);
  auto r = Get(fut);
  EXPECT_EQ(r.error(), base::kErrDeadlineExceeded);
  cancel();
}

TEST_F(ManagerTest, CaptureWithEndedContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto r = m_->Capture(ctx);
  EXPECT_EQ(r.error(), base::kErrCanceled);
  // An ended context is refused before the request is stored or the task woken, so no watch list
  // is sent.
  EXPECT_EQ(src_->Watches().size(), 0u);
}

TEST_F(ManagerTest, CaptureUnsupported) {
  src_->SetStatus(Status{false, "none", true, "no devices"});
  auto r = m_->Capture(base::Background());
  EXPECT_EQ(r.error(), kErrHotkeysUnsupported);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(m_->Status(), (Status{false, "none", true, "no devices"}));
}

TEST_F(ManagerTest, CloseDuringCapture) {
  auto fut = StartCapture();
  src_->Press(A);
  Tick(kCapturePollInterval);
  EXPECT_FALSE(m_->Close());
  auto r = Get(fut);
  EXPECT_EQ(r.error(), kErrManagerClosed);
  EXPECT_EQ(src_->Closes(), 1);
}

TEST_F(ManagerTest, CloseSendsReleasesWhenThereIsRoom) {
  Bind({{"ptt", {{{A}}}}, {"mute", {{{B}}}}});
  src_->Press(A);
  src_->Press(B);
  Tick();
  EXPECT_THAT(Drain(), ElementsAre(Down("mute"), Down("ptt")));
  Fill();
  // Leaves 63 fillers and one free place. Shutdown tries the releases in name order: "mute" takes
  // the place, and the single try for "ptt" finds the queue full.
  ASSERT_TRUE(m_->Events().TryPop());
  EXPECT_FALSE(m_->Close());
  std::vector<Event> got = Drain();
  ASSERT_EQ(got.size(), kEventCapacity);
  EXPECT_EQ(got.back(), Up("mute"));
  EXPECT_EQ(got[kEventCapacity - 2].Action, "filler");
}

TEST_F(ManagerTest, AfterClose) {
  src_->SetCloseError(base::NewError("boom"));
  base::Error first = m_->Close();
  EXPECT_EQ(first.Message(), "boom");
  EXPECT_EQ(m_->Close(), first);  // the first result, once
  EXPECT_EQ(src_->Closes(), 1);
  const size_t watches = src_->Watches().size();
  m_->SetBindings({{"ptt", {{{A}}}}});
  // No wait is needed: the task was joined in Close(), and SetBindings returns early on a closed
  // manager.
  EXPECT_EQ(src_->Watches().size(), watches);
  EXPECT_EQ(m_->Capture(base::Background()).error(), kErrManagerClosed);
}

TEST_F(ManagerTest, ConcurrentCloses) {
  Bind({{"ptt", {{{A}}}}});
  std::vector<std::future<base::Error>> closes;
  for (int i = 0; i < 4; i++) {
    closes.push_back(std::async(std::launch::async, [this] { return m_->Close(); }));
  }
  // Callers that arrive during the first Close() block until it has finished, then return the same
  // stored result.
  for (auto& f : closes) EXPECT_FALSE(f.get());
  EXPECT_EQ(src_->Closes(), 1);
}

TEST_F(ManagerTest, RequestPermissionReachesTheSource) {
  m_->RequestPermission();
  EXPECT_EQ(src_->PermissionRequests(), 1);
}

// The real clock: events arrive without any help from the test.
TEST(ManagerSystemClockTest, PollsOnItsOwn) {
  auto s = std::make_unique<FakeSource>();
  FakeSource* src = s.get();
  auto m = newManager(std::move(s));
  m->SetBindings({{"ptt", {{{A}}}}});
  // It does not matter whether the task has polled yet: A stays down until the event arrives, so a
  // later poll finds it.
  src->Press(A);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
  auto ev = m->Events().Pop(ctx);
  ASSERT_TRUE(ev.ok());
  EXPECT_EQ(*ev, Down("ptt"));
  src->Release(A);
  ev = m->Events().Pop(ctx);
  ASSERT_TRUE(ev.ok());
  EXPECT_EQ(*ev, Up("ptt"));
  cancel();
  EXPECT_FALSE(m->Close());
}

}  // namespace
}  // namespace voxharbor::hotkey
