// Own screen shares against the fake server: the checks of ScreenShare,
// the share task from start to publish to live, and every way a share
// ends, with the notices it gives.
#include <gtest/gtest.h>

#include "client/video/ipc.h"
#include "tests/session/harness.h"
#include "tests/sharing/fake_capture.h"
#include "tests/sharing/sharing_util.h"

namespace voxharbor::core::testing {
namespace {

// Drives the client's own screen shares against a fake server and a scripted capture back end. A
// share starts with ScreenShare, which returns a local number; the reply to "screen.publish" gives
// it the server's id, and "screen.add" for that id makes it live. The tests read the result in
// three places: the state snapshot, the requests the server received, and the "notify" events that
// ScreenNotes picks out. Shares run on other threads, so a test first waits for a state, a request
// or a closed stream and then checks. Timed cases move a FakeClock by hand.
TEST(ScreenShareChecks, FirstFailingCheckDecides) {
  {
    Harness h;  // no back end: not supported, before anything else
    // A source of 5000 characters is itself invalid, so getting kErrScreenUnsupported here shows
    // that the back end is checked before the source.
    EXPECT_TRUE(base::Is(h.client->ScreenShare(Req(std::string(5000, 'x'))).error(), kErrScreenUnsupported));
    EXPECT_TRUE(base::Is(h.client->ScreenSources(false).error(), kErrScreenUnsupported));
    EXPECT_FALSE(h.St().ScreenSupported);
  }
  auto be = std::make_shared<FakeCapture>();
  HarnessOptions o;
  o.screen = [be] { return screen::BackendPtr(be); };
  Harness h(o);
  EXPECT_TRUE(base::Is(h.client->ScreenShare(Req("")).error(), kErrInvalidSource));
  // The limit lies between these two lines: 4097 characters are refused as a source, while 4096
  // pass that check and fall through to the next one, the missing connection.
  EXPECT_TRUE(base::Is(h.client->ScreenShare(Req(std::string(4097, 'x'))).error(), kErrInvalidSource));
  EXPECT_TRUE(base::Is(h.client->ScreenShare(Req(std::string(4096, 'x'))).error(), kErrNotConnected));
  EXPECT_TRUE(base::Is(h.client->ScreenWatch({1}), kErrNotConnected));
  // Stopping needs no connection: an unknown local number is "not found" even offline, and
  // stopping all of no shares succeeds. An empty base::Error tests as false, hence the
  // EXPECT_FALSE.
  EXPECT_TRUE(base::Is(h.client->ScreenStop(3), kErrShareNotFound));
  EXPECT_FALSE(h.client->ScreenStopAll());

  // Limits without the feature, then the feature without limits.
  proto::Welcome noFeature = ScreenWelcome();
  // Assigning the list drops the "screen1" that ScreenWelcome added, while Limits.Screen stays
  // set, so the missing feature alone makes sharing unavailable.
  noFeature.Features = {"chatnonce1"};
  SrvSession srv = h.Connected(noFeature);
  ASSERT_TRUE(srv);
  EXPECT_TRUE(base::Is(h.client->ScreenShare(Req("x11:mon:A")).error(), kErrScreenUnavailable));
  EXPECT_TRUE(base::Is(h.client->ScreenWatch({}), kErrScreenUnavailable));
  EXPECT_FALSE(h.St().ScreenSupported);
  // A screen announced although the feature is missing; Screens is checked after the next login
  // and must hold nothing of it.
  srv->Event("screen.add", R"({"id":3,"sid":8,"kind":"monitor","name":"x","w":1,"h":1,"fps":1,"viewers":0,"started":1})");
  h.client->Disconnect();
  proto::Welcome noLimits = ScreenWelcome();
  // The mirror case: the feature stays and the limits go. Either one missing gives
  // kErrScreenUnavailable.
  noLimits.Limits.Screen.reset();
  srv = h.Connected(noLimits);
  ASSERT_TRUE(srv);
  EXPECT_TRUE(base::Is(h.client->ScreenShare(Req("x11:mon:A")).error(), kErrScreenUnavailable));
  EXPECT_TRUE(h.St().Screens.empty());
  h.client->Disconnect();
  srv = h.Connected(ScreenWelcome());
  ASSERT_TRUE(srv);
  EXPECT_TRUE(h.St().ScreenSupported);
  EXPECT_TRUE(h.client->ScreenShare(Req("x11:mon:A")).ok());
}

TEST(ScreenShareFlow, PublishesGoesLiveReportsViewersAndStops) {
  SharingRig r;
  // The request names the second entry, and kind and name are taken from it. The spaces and the
  // right-to-left mark U+200F have to be gone when the name is published as "Editor".
  r.be->sources = {Src("portal", "portal", "Choose"), Src("x11:win:0x2a", "window", " Editor\u200F ")};
  ASSERT_TRUE(r.Connect());
  ScreenShareRequest req = Req("x11:win:0x2a");
  req.Preset = "720p30";
  req.Cursor = true;
  auto local = r.h.client->ScreenShare(req);
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(*local, 1u);

  auto pub = r.srv->NextOf("screen.publish", 10s);
  ASSERT_TRUE(pub);
  // The published size stays 1920x1080 although the preset "720p30" was asked for: the preset's
  // width goes to the back end as MaxW 1280 and does not shrink the numbers in this request.
  EXPECT_EQ(pub->d, R"({"local":1,"kind":"window","name":"Editor","w":1920,"h":1080,"fps":30,"kbps":6000})");
  auto opts = r.be->Opts();
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_EQ(opts[0].MaxW, 1280);
  EXPECT_EQ(opts[0].FPS, 30);
  EXPECT_TRUE(opts[0].Cursor);
  r.srv->Reply(pub->id, R"({"local":1,"id":9})");
  ASSERT_TRUE(r.h.WaitState([](const State& st) { return st.MyShares.size() == 1 && st.MyShares[0].Id == 9; }));
  // The reply stores id 9 but does not make the share live; that takes the server's "screen.add"
  // for the same id.
  EXPECT_EQ(r.h.St().MyShares[0].Status, "starting");

  // The server announces it: live; its viewers come sorted.
  r.srv->Event("screen.add", R"({"id":9,"sid":5,"kind":"window","name":"Editor","w":1920,"h":1080,"fps":30,"viewers":0,"started":1})");
  ASSERT_TRUE(r.h.WaitState([](const State& st) { return !st.MyShares.empty() && st.MyShares[0].Status == "live"; }));
  r.srv->Event("screen.viewers", R"({"id":9,"sids":[8,3]})");
  // Id 77 belongs to no share, so its viewers must not end up on share 9, whose list [8,3] becomes
  // {3, 8}.
  r.srv->Event("screen.viewers", R"({"id":77,"sids":[1]})");
  ASSERT_TRUE(r.h.WaitState([](const State& st) {
    return !st.MyShares.empty() && st.MyShares[0].Viewers == std::vector<uint32_t>{3, 8};
  }));
  State st = r.h.St();
  EXPECT_TRUE(st.MyShares[0].WasLive);
  EXPECT_EQ(st.MyShares[0].Encoder, "gst:x264enc");
  ASSERT_EQ(st.Screens.size(), 1u);
  // The event's sid 5 is the session ScreenWelcome gave this client, which is what marks the
  // screen as its own and gives it the client's nick.
  EXPECT_TRUE(st.Screens[0].Mine);
  EXPECT_EQ(st.Screens[0].Nick, "alice");
  // The key joins the sharer's UID and the cleaned name. It holds no server id, so it stays the
  // same when the server numbers its screens anew.
  EXPECT_EQ(st.Screens[0].Key, "selfuid:Editor");

  // A keyframe request of the server reaches the stream.
  auto stream = r.be->WaitStream();
  ASSERT_TRUE(stream);
  // Id 0, which a share has before it is published, and the unknown id 77 must not reach the
  // stream. The counter is read without a wait, so the request has to be passed on within the call
  // itself.
  ScreenPeer::Keyframe(*r.h.client, 0);
  ScreenPeer::Keyframe(*r.h.client, 77);
  EXPECT_EQ(stream->keyRequests.load(), 0);
  ScreenPeer::Keyframe(*r.h.client, 9);
  EXPECT_EQ(stream->keyRequests.load(), 1);

  // A resize: one "screen.resize" with the size the info then reports.
  stream->Push(AU(0ms));
  screen::Info bigger = r.be->info;
  bigger.W = 1280;
  bigger.H = 800;
  // The info is changed before the units are pushed because a unit's new size triggers the report,
  // while the numbers sent are read from the info.
  stream->SetInfo(bigger);
  stream->Push(AU(33ms, 0, 800));   // a zero side never reports
  stream->Push(AU(66ms, 1280, 800));
  auto resize = r.srv->NextOf("screen.resize", 10s);
  ASSERT_TRUE(resize);
  EXPECT_EQ(resize->d, R"({"id":9,"w":1280,"h":800,"fps":30})");
  r.srv->Reply(resize->id);

  // Stopping takes the local number 1; the request that follows carries the server's id 9. Mixing
  // up the two would stop the wrong share or none.
  ASSERT_FALSE(r.h.client->ScreenStop(1));
  auto unpub = r.srv->NextOf("screen.unpublish", 10s);
  ASSERT_TRUE(unpub);
  EXPECT_EQ(unpub->d, R"({"id":9})");
  // The server may have dropped the share already. An error reply to the unpublish is therefore no
  // failure: the stream is still closed once, no notice is given and nothing is logged.
  r.srv->ReplyError(unpub->id, "not_found", "gone");
  ASSERT_TRUE(WaitUntil([&] { return stream->closes.load() == 1; }));
  EXPECT_TRUE(r.h.St().MyShares.empty());
  EXPECT_TRUE(ScreenNotes(r.h).empty());
  EXPECT_EQ(r.h.capture->Count("screen unpublish"), 0u);
}

// Each row scripts what the back end's start returns. A cancel by the user removes the share
// without a word; the other outcomes leave it listed with status "error" and give one notice.
TEST(ScreenShareFlow, StartOutcomes) {
  struct Row {
    const char* name;
    base::Error err;
    bool nullStream;
    const char* code;    // "" = removed silently
    const char* detail;
  };
  // The first two errors are wrapped, so the client has to look through the wrapping to recognise
  // a cancel or a lost source. In the third row the detail is "no encoder": the leading "screen: "
  // is cut from the message.
  const Row rows[] = {
      {"picker cancelled", base::Wrap("portal", screen::kErrCanceled), false, "", ""},
      {"source gone", base::Wrap("screen", screen::kErrSourceGone), false, "source_gone",
       "the source is gone (closed or disconnected)"},
      {"other failure", base::NewError("screen: no encoder"), false, "capture", "no encoder"},
      {"no stream", {}, true, "capture", "capture backend returned no stream"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SharingRig r;
    r.be->sources = {Src("x11:mon:A", "monitor", "A")};
    // Holding row by reference works because the rig is made inside the loop body and is gone
    // before the row changes.
    r.be->SetStart([&row](const base::ContextPtr&, const std::string&) -> base::Result<screen::StreamPtr> {
      // A null stream with no error is a case of its own: the client has to report it as a capture
      // failure instead of using the pointer.
      if (row.nullStream) return screen::StreamPtr();
      return row.err;
    });
    ASSERT_TRUE(r.Connect());
    ASSERT_TRUE(r.h.client->ScreenShare(Req("x11:mon:A")).ok());
    if (std::string(row.code).empty()) {
      ASSERT_TRUE(r.h.WaitState([](const State& st) { return st.MyShares.empty(); }));
      EXPECT_TRUE(ScreenNotes(r.h).empty());
      continue;
    }
    ASSERT_TRUE(r.h.emitter->WaitFor("notify", 1));
    auto notes = ScreenNotes(r.h);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Title, "Couldn't start sharing A");
    EXPECT_EQ(notes[0].Params["code"], row.code);
    EXPECT_EQ(notes[0].Params["detail"], row.detail);
    EXPECT_EQ(notes[0].Params["phase"], "start");
    // No wait stands between the notice and this snapshot, so the share must already be in "error"
    // when its notice goes out.
    State st = r.h.St();
    ASSERT_EQ(st.MyShares.size(), 1u);
    EXPECT_EQ(st.MyShares[0].Status, "error");
    EXPECT_EQ(st.MyShares[0].ErrorCode, row.code);
    EXPECT_EQ(r.h.capture->Count("screen capture failed"), 1u);
    // A failed share stays listed until stopped, then goes silently.
    ASSERT_FALSE(r.h.client->ScreenStop(st.MyShares[0].Local));
    EXPECT_TRUE(r.h.St().MyShares.empty());
  }
}

TEST(ScreenShareFlow, StopEndsAPendingStart) {
  SharingRig r;
  // The start blocks until its context is cancelled, which is what ScreenStop has to bring about;
  // nothing else in the test ends it.
  r.be->SetStart([](const base::ContextPtr& ctx, const std::string&) -> base::Result<screen::StreamPtr> {
    base::IgnoreError(ctx->Done().Wait(nullptr));
    return screen::kErrCanceled;  // the portal dialog closed
  });
  ASSERT_TRUE(r.Connect());
  auto local = r.h.client->ScreenShare(Req("portal"));
  ASSERT_TRUE(local.ok());
  // Waiting for the options makes sure the back end has been asked, so the stop meets a start in
  // progress and not one that has yet to begin.
  ASSERT_TRUE(WaitUntil([&] { return r.be->Opts().size() == 1; }));
  ASSERT_FALSE(r.h.client->ScreenStop(*local));
  // Checked without a wait: the share leaves the list within ScreenStop, not when the cancelled
  // start returns.
  EXPECT_TRUE(r.h.St().MyShares.empty());
  EXPECT_TRUE(WaitUntil([&] { return r.h.capture->Count("screen capture failed") == 0; }));
  EXPECT_TRUE(ScreenNotes(r.h).empty());
}

TEST(ScreenShareFlow, MaxSourcesCountsOnlyShareNotFailed) {
  SharingRig r(1);
  ASSERT_TRUE(r.Connect());
  ASSERT_TRUE(r.h.client->ScreenShare(Req("x11:mon:A")).ok());
  // The first share has no id yet and still takes up the single place, so the limit holds from the
  // call on and not from publication.
  EXPECT_TRUE(base::Is(r.h.client->ScreenShare(Req("x11:mon:B")).error(), kErrTooManyShares));
  auto pub = r.srv->NextOf("screen.publish", 10s);
  ASSERT_TRUE(pub);
  // Id 0 means "no id": the reply succeeds, yet the share fails with the code "publish".
  r.srv->Reply(pub->id, R"({"local":1,"id":0})");
  ASSERT_TRUE(r.h.emitter->WaitFor("notify", 1));
  auto notes = ScreenNotes(r.h);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Params["code"], "publish");
  EXPECT_EQ(notes[0].Body, "the server returned no share id");
  EXPECT_EQ(notes[0].Title, "Couldn't start sharing Monitor");
  // The failed share no longer counts, so B now fits into the limit of 1 that refused it above.
  EXPECT_TRUE(r.h.client->ScreenShare(Req("x11:mon:B")).ok());
}

TEST(ScreenShareEndings, CaptureEndsAndServerRemovals) {
  struct Row {
    const char* name;
    std::function<void(SharingRig&, FakeStream&)> act;
    const char* title;  // "" = no notice
    // True: the share leaves MyShares. False: it stays there with status "error" for the user to
    // see.
    bool removed;
  };
  // The kind of error decides. A SourceEnded or an empty error is a normal end and removes the
  // share, with a notice for the first and none for the second. Another error, or a removal by the
  // server with "upstream_lost", counts as a failure.
  const Row rows[] = {
      {"window closed",
       [](SharingRig&, FakeStream& s) {
         s.End(base::MakeError<screen::SourceEnded>("screen: the shared window was closed"));
       },
       "Window closed \xE2\x80\x93 sharing stopped", true},
      {"clean end", [](SharingRig&, FakeStream& s) { s.End({}); }, "", true},
      {"capture error", [](SharingRig&, FakeStream& s) { s.End(screen::kErrSourceGone); },
       "Screen sharing stopped \xE2\x80\x93 Editor", false},
      {"upstream lost",
       [](SharingRig& r, FakeStream&) { r.srv->Event("screen.remove", R"({"id":9,"reason":"upstream_lost"})"); },
       "Screen sharing stopped \xE2\x80\x93 Editor", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SharingRig r;
    r.be->sources = {Src("x11:win:0x2a", "window", "Editor")};
    ASSERT_TRUE(r.Connect());
    auto stream = r.Live(Req("x11:win:0x2a"), 9);
    ASSERT_TRUE(stream);
    row.act(r, *stream);
    if (row.removed) {
      ASSERT_TRUE(r.h.WaitState([](const State& st) { return st.MyShares.empty(); }));
    } else {
      ASSERT_TRUE(r.h.WaitState([](const State& st) {
        return !st.MyShares.empty() && st.MyShares[0].Status == "error";
      }));
    }
    if (std::string(row.title).empty()) {
      // With no notice to wait for, the closed stream is the sign that the share's end was
      // handled; checking for silence earlier would prove nothing.
      ASSERT_TRUE(WaitUntil([&] { return stream->closes.load() > 0; }));
      EXPECT_TRUE(ScreenNotes(r.h).empty());
    } else {
      ASSERT_TRUE(r.h.emitter->WaitFor("notify", 1));
      auto notes = ScreenNotes(r.h);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].Title, row.title);
    }
    // Every way out withdraws the publication.
    auto unpub = r.srv->NextOf("screen.unpublish", 10s);
    ASSERT_TRUE(unpub);
    EXPECT_EQ(unpub->d, R"({"id":9})");
    r.srv->Reply(unpub->id);
  }
}

TEST(ScreenShareEndings, NoPictureInFiveSeconds) {
  base::FakeClock clock;
  SharingRig r(2, &clock);
  ASSERT_TRUE(r.Connect());
  // Publish is used here and not Live, because Live pushes a unit and the share would then have
  // had its picture.
  ASSERT_TRUE(r.Publish(Req("x11:mon:A"), 4));
  ASSERT_TRUE(r.h.WaitState([](const State& st) { return !st.MyShares.empty() && st.MyShares[0].Id == 4; }));
  // 4900 ms is just short of the 5 s limit. One more step of 100 ms reaches it if the timer was
  // armed before this advance; armed later, it takes more steps.
  clock.Advance(4900ms);
  EXPECT_TRUE(ScreenNotes(r.h).empty());
  // The timer is armed right after the id is stored: advance until it fires.
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return !ScreenNotes(r.h).empty(); }));
  auto notes = ScreenNotes(r.h);
  EXPECT_EQ(notes[0].Params["code"], "no_frames");
  EXPECT_EQ(notes[0].Body, "the capture delivers no picture (the window may be minimized or not drawn)");
}

TEST(ScreenShareEndings, LostLinkOffersTheSharesAgainWithin120s) {
  // 20 ms lies within the 120 s in which shares are offered again, 121 s lies past them.
  for (auto wait : {20ms, 121000ms}) {
    SCOPED_TRACE(wait.count());
    base::FakeClock clock;
    SharingRig r(2, &clock);
    r.be->sources = {Src("x11:mon:A", "monitor", "A"), Src("x11:mon:B", "monitor", "B")};
    ASSERT_TRUE(r.Connect());
    ASSERT_TRUE(r.Live(Req("x11:mon:A"), 11));
    // B gets its own rate and bit rate so that the offer at the end can be seen to carry the
    // request's settings.
    ScreenShareRequest b = Req("x11:mon:B");
    b.Fps = 24;
    b.Kbps = 900;
    ASSERT_TRUE(r.Live(b, 12, 2));
    r.srv->Abort();
    // Two shares end, but one notice covers them both, with the names joined in its body and their
    // number in "count".
    ASSERT_TRUE(r.h.emitter->WaitFor("notify", 1));
    auto notes = ScreenNotes(r.h);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Title, "Connection lost \xE2\x80\x93 sharing stopped");
    EXPECT_EQ(notes[0].Body, "A, B");
    EXPECT_EQ(notes[0].Params["count"], "2");
    EXPECT_TRUE(r.h.St().MyShares.empty());
    clock.Advance(wait);
    // The first upgrade was the original login, the second is the reconnection. The step is small
    // on purpose: AdvanceUntil sleeps 2 ms per step for at most 10 s, so about 5000 steps of 20 ms
    // move the clock by some 100 s, still under 120 s. The default step of 100 ms could run past
    // the limit.
    ASSERT_TRUE(AdvanceUntil(clock, [&] { return r.h.server.Upgrades() >= 2; }, 20ms));
    r.srv = r.h.AcceptLogin(ScreenWelcome());
    ASSERT_TRUE(r.srv);
    ASSERT_TRUE(r.h.WaitState([](const State& st) { return st.Conn.Status == "connected"; }));
    if (wait > 120s) {
      EXPECT_EQ(ScreenNotes(r.h).size(), 1u);
      continue;
    }
    // One notice for the lost link and one offer per share, in the order the shares were started.
    ASSERT_TRUE(r.h.emitter->WaitFor("notify", 3));
    notes = ScreenNotes(r.h);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1].Title, "Share again?");
    EXPECT_EQ(notes[1].Body, "A");
    // The parameters hold the whole request as strings, so the share can be started again from the
    // notice alone.
    EXPECT_EQ(notes[2].Params, (std::map<std::string, std::string>{{"name", "B"},
                                                                  {"kind", "monitor"},
                                                                  {"sourceId", "x11:mon:B"},
                                                                  {"preset", ""},
                                                                  {"fps", "24"},
                                                                  {"kbps", "900"},
                                                                  {"cursor", "false"}}));
  }
}

TEST(ScreenShareEndings, DisconnectAndStopAllAreSilent) {
  SharingRig r;
  ASSERT_TRUE(r.Connect());
  auto stream = r.Live(Req("x11:mon:A"), 11);
  ASSERT_TRUE(stream);
  // A disconnect the user asked for ends the share as a lost link does, but without a notice.
  r.h.client->Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return stream->closes.load() == 1; }));
  EXPECT_TRUE(r.h.St().MyShares.empty());
  EXPECT_TRUE(ScreenNotes(r.h).empty());

  r.srv = r.h.Connected(ScreenWelcome());
  ASSERT_TRUE(r.srv);
  // The back end still counts the stream of the first share, so this one is number 2.
  auto s2 = r.Live(Req("x11:mon:A"), 12, 2);
  ASSERT_TRUE(s2);
  ASSERT_FALSE(r.h.client->ScreenStopAll());
  auto unpub = r.srv->NextOf("screen.unpublish", 10s);
  ASSERT_TRUE(unpub);
  EXPECT_EQ(unpub->d, R"({"id":12})");
  r.srv->Reply(unpub->id);
  ASSERT_TRUE(WaitUntil([&] { return s2->closes.load() == 1; }));
  EXPECT_TRUE(ScreenNotes(r.h).empty());
}

TEST(ScreenShareEndings, CloseScreenWaitsTwoSecondsInAll) {
  base::Signal release;  // outlives the rig, whose tasks wait on it
  base::FakeClock clock;
  // A maximum of 0 sets no limit: the three shares below are all accepted.
  SharingRig r(0, &clock);
  r.be->SetStart([&release](const base::ContextPtr&, const std::string&) -> base::Result<screen::StreamPtr> {
    release.Wait();  // a back end that ignores the cancel
    return screen::kErrCanceled;
  });
  ASSERT_TRUE(r.Connect());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.h.client->ScreenShare(Req("x11:mon:A")).ok());
  // All three starts must be blocked in the back end before the close begins, or it might have
  // less to wait for.
  ASSERT_TRUE(WaitUntil([&] { return r.be->Opts().size() == 3; }));
  auto ipc = r.h.client->VideoIPC();
  ASSERT_TRUE(ipc.ok()) << ipc.error().Message();
  EXPECT_EQ(ipc->URL.rfind("ws://127.0.0.1:", 0), 0u);
  EXPECT_EQ(r.h.client->VideoIPC()->URL, ipc->URL);
  // The close blocks until the fake clock moves, so it runs on a thread of its own while the test
  // advances the time.
  auto closing = std::async(std::launch::async, [&] { ScreenPeer::CloseScreen(*r.h.client); });
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
  // 1900 ms and 100 ms make the 2 s that all shares have together. If each were waited for in
  // turn, three blocked shares would need 6 s and the last check would time out.
  clock.Advance(1900ms);
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
  clock.Advance(100ms);
  EXPECT_EQ(closing.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(base::Is(r.h.client->VideoIPC().error(), video::kErrHubClosed));
  // The starts still hang in release.Wait(); they have to be let go before the rig is destroyed.
  release.Close();
}

}  // namespace
}  // namespace voxharbor::core::testing
