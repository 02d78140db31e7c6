// The shared back-end behaviour, on the null sound system: listing cache,
// context renewal, open probes, stream texts, closing, conversion limits.
#include "client/audio/internal/device/context_backend.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/clock.h"
#include "base/log.h"
#include "client/audio/internal/device/library_error.h"
#include "client/audio/internal/device/null.h"

namespace voxharbor::audio::device {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order, so be goes first, while the clock, logs and sound system
// it was given still exist.
struct Fixture {
  base::FakeClock clock;
  std::shared_ptr<base::CaptureHandler> logs = std::make_shared<base::CaptureHandler>();
  std::shared_ptr<NullSystem> sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
  std::unique_ptr<Backend> be;

  // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
  // does not allow.
  Fixture() {
    auto r = OpenNull(sys, clock, base::Logger(logs));
    EXPECT_TRUE(r.ok()) << r.error().Message();
    be = std::move(*r);
  }
};

// The direction is not part of the config, so the capture test below can use it as well.
Config playbackConfig(std::string id = "") {
  return Config{.ID = std::move(id), .Channels = 2, .SampleRate = 48000, .PeriodFrames = 480,
                .Periods = 2, .StreamName = "voxharbor voice"};
}

TEST(ContextBackend, ListsBothDirectionsFromOnePass) {
  Fixture f;
  auto caps = f.be->Devices(Kind::Capture);
  ASSERT_TRUE(caps.ok());
  auto pbs = f.be->Devices(Kind::Playback);
  ASSERT_TRUE(pbs.ok());
  // Opening the back end made no pass, and the playback list came from the capture one: the fake
  // clock has not moved between them.
  EXPECT_EQ(f.sys->Enumerations(), 1u);
  ASSERT_EQ(caps->size(), 1u);
  EXPECT_EQ((*caps)[0], (Info{EncodeID(std::span<const uint8_t>(
                                  reinterpret_cast<const uint8_t*>(kNullCaptureID.data()),
                                  kNullCaptureID.size())),
                              std::string(kNullCaptureName), true}));

  // The same direction twice lists twice; a late second direction too.
  ASSERT_TRUE(f.be->Devices(Kind::Capture).ok());
  // Capture's slot was used up by the call before, so these two calls make passes 2 and 3.
  // Playback's slot stays unserved, ready for the next step.
  ASSERT_TRUE(f.be->Devices(Kind::Capture).ok());
  EXPECT_EQ(f.sys->Enumerations(), 3u);
  // Exactly 100 ms is already too late, since the cache asks for an age below the limit. Playback
  // therefore costs pass 4.
  f.clock.Advance(100ms);
  ASSERT_TRUE(f.be->Devices(Kind::Playback).ok());
  EXPECT_EQ(f.sys->Enumerations(), 4u);
}

TEST(ContextBackend, BrokenContextIsRenewedOnListing) {
  Fixture f;
  f.sys->BreakContexts();
  auto caps = f.be->Devices(Kind::Capture);
  ASSERT_TRUE(caps.ok()) << caps.error().Message();
  // One context from the fixture and one from the renewal; the caller sees just the successful
  // retry.
  EXPECT_EQ(f.sys->ContextsCreated(), 2u);
  EXPECT_EQ(f.logs->Count("audio: backend context re-created"), 1u);

  // Renewal impossible: the first error, logged at debug level.
  f.sys->BreakContexts();
  // Makes the factory fail as well, so two errors compete. The message below must carry the
  // listing's "context broken", not "server gone".
  f.sys->SetContextError(base::NewError("null: server gone"));
  caps = f.be->Devices(Kind::Capture);
  ASSERT_FALSE(caps.ok());
  EXPECT_EQ(caps.error().Message(), "device: list capture devices: null: context broken");
  EXPECT_EQ(f.logs->Count("audio: cannot re-create the backend context"), 1u);
}

// The open fails but enumeration still works, so the fault is put down to the device and the
// context count stays at 1.
TEST(ContextBackend, OpenOnHealthyContextFailsWithoutRenewal) {
  Fixture f;
  const base::Error busy = base::NewError("null: device busy");
  f.sys->SetOpenError(Kind::Playback, "", busy);
  auto s = f.be->Open(Kind::Playback, playbackConfig(), {.Data = [](std::span<float>) {}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "device: open playback device: null: device busy");
  // Wrapping adds text but keeps the cause, so callers can still test for a particular error.
  EXPECT_TRUE(base::Is(s.error(), busy));
  EXPECT_EQ(f.sys->ContextsCreated(), 1u);
}

// Here the probe enumeration fails too, which leads to a new context and a second open with the
// same callbacks.
TEST(ContextBackend, OpenOnBrokenContextRenewsAndRetries) {
  Fixture f;
  f.sys->BreakContexts();
  auto s = f.be->Open(Kind::Playback, playbackConfig(), {.Data = [](std::span<float>) {}});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(f.sys->ContextsCreated(), 2u);
  EXPECT_EQ(f.logs->Count("audio: backend context re-created"), 1u);
}

// The config is checked before the id is decoded, and both before the context is asked. That is
// why just the last case carries the "open playback device" prefix.
TEST(ContextBackend, OpenChecksConfigAndID) {
  Fixture f;
  const Callbacks cb{.Data = [](std::span<float>) {}};
  struct Case {
    const char* name;
    Config cfg;
    Callbacks cb;
    std::string want;
  };
  Config noChannels = playbackConfig();
  noChannels.Channels = 0;
  Config noRate = playbackConfig();
  noRate.SampleRate = -1;
  const Case cases[] = {
      {"no data callback", playbackConfig(), {}, "device: invalid stream config"},
      {"no channels", noChannels, cb, "device: invalid stream config"},
      {"no rate", noRate, cb, "device: invalid stream config"},
      {"malformed id", playbackConfig("a+b/"), cb, "device: malformed device id"},
      {"unknown device", playbackConfig("bm9uZQ"), cb,
       "device: open playback device: null: no such device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = f.be->Open(Kind::Playback, c.cfg, c.cb);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message(), c.want);
  }
  // "+" and "/" are not in the URL-safe Base64 alphabet. The decoding error is returned without a
  // wrapper.
  auto s = f.be->Open(Kind::Playback, playbackConfig("a+b/"), cb);
  EXPECT_TRUE(base::Is(s.error(), ErrMalformedDeviceID));
}

TEST(ContextBackend, StreamStartCloseAndStopped) {
  Fixture f;
  std::atomic<int> data{0}, stopped{0};
  auto s = f.be->Open(Kind::Playback, playbackConfig(),
                      {.Data = [&](std::span<float> buf) {
                         // One period is 480 frames of 2 channels, so 960 interleaved samples.
                         EXPECT_EQ(buf.size(), 960u);
                         ++data;
                       },
                       .Stopped = [&] { ++stopped; }});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(f.sys->Step(Kind::Playback), 0);  // not started
  f.sys->SetStartError(Kind::Playback, "", base::NewError("null: cannot start"));
  EXPECT_EQ((*s)->Start().Message(), "device: start playback device: null: cannot start");
  // An empty error lifts the failure. The same stream then starts, so a failed Start does not
  // close it.
  f.sys->SetStartError(Kind::Playback, "", {});
  ASSERT_TRUE((*s)->Start().ok());
  // Three periods are run and the result is 1, for the one running stream, while data counts the
  // three callbacks.
  EXPECT_EQ(f.sys->Step(Kind::Playback, 3), 1);
  EXPECT_EQ(data.load(), 3);

  f.sys->StopStreams(Kind::Playback);
  EXPECT_EQ(stopped.load(), 1);
  EXPECT_EQ(f.sys->Step(Kind::Playback), 0);

  (*s)->Close();
  (*s)->Close();
  // The wrapper has let go of the inner stream by now and answers by itself, without the "start
  // playback device" prefix.
  EXPECT_EQ((*s)->Start().Message(), "device: stream closed");
  EXPECT_EQ(stopped.load(), 1);
  EXPECT_TRUE(f.sys->Streams(Kind::Playback).empty());
}

TEST(ContextBackend, CloseNeverReportsStopped) {
  Fixture f;
  std::atomic<int> stopped{0};
  auto s = f.be->Open(Kind::Capture, playbackConfig(),
                      {.Data = [](std::span<float>) {}, .Stopped = [&] { ++stopped; }});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->Start().ok());
  (*s)->Close();
  // The stream is already closed, so stopping the capture streams must not reach its callback.
  f.sys->StopStreams(Kind::Capture);
  EXPECT_EQ(stopped.load(), 0);
}

// The renewal drops the back end's hold on the old context, and Close drops the new one. The
// stream must go on with the context it was opened on.
TEST(ContextBackend, StreamsOutliveTheirContext) {
  Fixture f;
  std::atomic<int> data{0};
  auto s = f.be->Open(Kind::Playback, playbackConfig(), {.Data = [&](std::span<float>) { ++data; }});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->Start().ok());
  f.sys->BreakContexts();
  ASSERT_TRUE(f.be->Devices(Kind::Playback).ok());  // renewed
  EXPECT_TRUE(f.be->Close().ok());
  EXPECT_TRUE(f.be->Close().ok());
  EXPECT_TRUE(base::Is(f.be->Devices(Kind::Capture).error(), ErrBackendClosed));
  EXPECT_TRUE(base::Is(f.be->Open(Kind::Playback, playbackConfig(), {.Data = [](std::span<float>) {}}).error(),
                       ErrBackendClosed));
  // Still served after both the renewal and the closing of the back end.
  EXPECT_EQ(f.sys->Step(Kind::Playback), 1);
  EXPECT_EQ(data.load(), 1);
  (*s)->Close();
}

// The records take one rule each: a monitor source, two plain devices, an id one byte over the 256
// limit, a name with a two-byte character near the cut, and a kind that is neither direction.
TEST(Infos, ConversionRules) {
  std::vector<RawDevice> raw = {
      {Kind::Capture, "vh_out.monitor", "Monitor of vh-out", false},
      {Kind::Capture, "vh_mic", "vh-mic", true},
      {Kind::Playback, "vh_out", "vh-out", true},
      {Kind::Capture, std::string(257, 'x'), "too long", false},
      {Kind::Playback, "long", std::string(254, 'a') + "\xc3\xa9" + "tail", false},
      {static_cast<Kind>(3), "odd", "odd", false},
  };
  auto pulse = Infos(raw, true);
  ASSERT_EQ(pulse[0].size(), 1u);
  EXPECT_EQ(pulse[0][0], (Info{"dmhfbWlj", "vh-mic", true}));
  // The record of kind 3 would have been a third entry here, as KindIndex maps it to the playback
  // slot.
  ASSERT_EQ(pulse[1].size(), 2u);
  EXPECT_EQ(pulse[1][0], (Info{"dmhfb3V0", "vh-out", true}));
  EXPECT_EQ(pulse[1][1].Name, std::string(254, 'a'));  // cut before the split character

  auto alsa = Infos(raw, false);
  // The two are the monitor and the microphone; the 257-byte id is dropped with either setting.
  EXPECT_EQ(alsa[0].size(), 2u);  // monitors only hidden on PulseAudio

  std::vector<RawDevice> many;
  for (int i = 0; i < 1030; ++i) many.push_back({Kind::Playback, "d" + std::to_string(i), "d", false});
  // None of these records breaks another rule, so the count limit alone decides the size.
  EXPECT_EQ(Infos(many, false)[1].size(), kMaxDevices);
}

TEST(AccessDenied, RecognisesLayerAndLibraryDenials) {
  const base::Error pulseDenied = base::MakeError<LibraryError>("libpulse", 1, "Access denied", true);
  const base::Error alsaBusy = base::MakeError<LibraryError>("libasound", -16, "Device or resource busy", false);
  EXPECT_TRUE(AccessDenied(ErrAccessDenied));
  EXPECT_TRUE(AccessDenied(base::Wrap("device: open capture device", pulseDenied)));
  // The denial stands second in the join, so looking at the first error alone would miss it.
  EXPECT_TRUE(AccessDenied(base::Join({alsaBusy, pulseDenied})));
  EXPECT_FALSE(AccessDenied(alsaBusy));
  // An empty error means success and must not count as a denial.
  EXPECT_FALSE(AccessDenied({}));
  EXPECT_EQ(pulseDenied.Message(), "libpulse: Access denied");
}

}  // namespace
}  // namespace voxharbor::audio::device
