// The voice rules of the core as tables: the mouth-to-ear estimate, the
// audio notices and whisper-list equality. The loss estimate is the voice
// component's own (client/core/voice/voice_component_test.cpp).
#include <gtest/gtest.h>

#include "client/audio/denoise/denoiser.h"
#include "tests/session/harness.h"

namespace voxharbor::core::testing {
namespace {

// Each `want` is spelled out as its addends, so a failing row can be checked by hand. The rows
// come to 28.5, 56.5, 75.5 and 70.5 ms. The term taken off the jitter buffer follows the frame
// length: 30 - 5 with 10 ms frames, 30 - 10 with 20 ms frames.
TEST(VoiceRules, MouthToEar) {
  audio::Stats st;
  // The sum gives the 20 ms of capture that the rows below count on. Building it from kDelayMs
  // lets the denoiser row subtract the same delay again and add it as its own term.
  st.CaptureLatencyMs = 10 + audio::denoise::kDelayMs;
  st.PlaybackLatencyMs = 20;
  st.JitterBufferMs = 30;
  struct Case {
    const char* name;
    // A voice round trip of 0 means none was measured yet, and wsRtt takes its place: 40 + 16.5.
    // Once rtt is set, wsRtt no longer counts, so the 9 in the last two rows appears in no sum.
    double rtt, wsRtt;
    // Null stands for no engine: what remains is the round trip, one 10 ms frame and 6.5.
    const audio::Stats* st;
    int frameMs, ns;
    double want;
  } cases[] = {
      {"no engine", 12, 40, nullptr, 10, 0, 12 + 16.5},
      {"no voice round trip yet", 0, 40, nullptr, 10, 0, 40 + 16.5},
      // playback 20 + rtt 4 + max(20 - 10, 10) + 10 + 6.5 + (30 - 5)
      {"with the denoiser", 4, 9, &st, 10, audio::denoise::kDelayMs, 20 + 4 + 10 + 10 + 6.5 + 25},
      // capture 20 counts whole without the denoiser; 20 ms frames
      {"20 ms frames", 4, 9, &st, 20, 0, 20 + 4 + 20 + 0 + 6.5 + 20},
  };
  for (const Case& k : cases) {
    EXPECT_DOUBLE_EQ(EstimateMouthToEar(k.rtt, k.wsRtt, k.st, k.frameMs, k.ns), k.want) << k.name;
  }
}

// Only engine_unavailable carries the code audio_engine; the other rows share audio_device. The
// row "other" is a key without a title of its own and shows the fallback title.
TEST(VoiceRules, ProblemNotes) {
  struct Case {
    const char* problem;
    const char* code;
    const char* title;
  } cases[] = {
      {"permission", "audio_device", "Microphone blocked"},
      {"no_capture_device", "audio_device", "No microphone found"},
      {"engine_unavailable", "audio_engine", "Audio unavailable"},
      {"no_playback_device", "audio_device", "No speakers found"},
      {"capture_unavailable", "audio_device", "Microphone unavailable"},
      {"playback_unavailable", "audio_device", "Speakers unavailable"},
      {"other", "audio_device", "Audio device error"},
  };
  for (const Case& k : cases) {
    Notification n = ProblemNote(k.problem, "why");
    EXPECT_EQ(n.Code, k.code) << k.problem;
    EXPECT_EQ(n.Title, k.title) << k.problem;
    EXPECT_EQ(n.Kind, "error");
    EXPECT_EQ(n.Level, "warn");
    // The raw problem key is kept as the reason even where the title is the general one.
    EXPECT_EQ(n.Params.at("reason"), k.problem);
    EXPECT_EQ(n.Params.at("detail"), "why");
  }
  EXPECT_EQ(ProblemNote("other", "why").Body, "why");
}

TEST(VoiceRules, EventNotesByTheFirstDeviceError) {
  // Wraps a DeviceError in a base::Error, so EventNote has to find the typed error inside to learn
  // the side and the problem. The first row passes a plain error instead and gets the general
  // device_error.
  auto dev = [](bool capture, const char* problem) {
    return base::Error(std::make_shared<audio::DeviceError>(capture, problem, base::NewError("audio: gone")));
  };
  struct Case {
    base::Error err;
    // The reason joins the side and the problem: capture true with kProblemLost gives
    // capture_lost, false gives playback_lost.
    const char* reason;
    const char* title;
  } cases[] = {
      {base::NewError("audio: odd"), "device_error", "Audio device error"},
      {dev(true, audio::kProblemFallback), "capture_fallback", "Microphone not found"},
      {dev(false, audio::kProblemFallback), "playback_fallback", "Audio output not found"},
      {dev(true, audio::kProblemLost), "capture_lost", "Microphone dropped out"},
      {dev(false, audio::kProblemLost), "playback_lost", "Audio output dropped out"},
  };
  for (const Case& k : cases) {
    Notification n = EventNote(k.err);
    EXPECT_EQ(n.Params.at("reason"), k.reason);
    EXPECT_EQ(n.Title, k.title) << k.reason;
    EXPECT_EQ(n.Code, "audio_device");
  }
}

// b is reset to a before the later changes, so each expectation rests on a single difference.
TEST(VoiceRules, WhisperEqual) {
  proto::WhisperSet a;
  a.List = 1;
  a.Sessions = {3, 4};
  a.Channels = {9};
  proto::WhisperSet b = a;
  EXPECT_TRUE(WhisperEqual(a, b));
  b.Subchannels = true;
  EXPECT_FALSE(WhisperEqual(a, b));
  b = a;
  b.Sessions = {4, 3};
  EXPECT_FALSE(WhisperEqual(a, b)) << "order counts";
  b = a;
  b.List = 2;
  EXPECT_FALSE(WhisperEqual(a, b));
}

}  // namespace
}  // namespace voxharbor::core::testing

namespace voxharbor::core::testing {
namespace {

TEST(VoiceRules, SDPUDPPort) {
  // A result of 0 means no usable UDP candidate; the port 9 of the m= line is not taken for one.
  // An unusable candidate is skipped and the scan goes on: 0 and 65536 are passed over, then 65535
  // is accepted. Without a host candidate the first relay wins, 7000 before 7001.
  struct Case {
    const char* name;
    const char* sdp;
    int want;
  } cases[] = {
      {"none", "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", 0},
      {"host after srflx",
       "a=candidate:1 1 udp 100 203.0.113.7 5000 typ srflx raddr 0.0.0.0 rport 0\r\n"
       "a=candidate:2 1 UDP 200 10.0.0.1 6000 typ host\r\n",
       6000},
      {"relay only",
       "a=candidate:1 1 udp 5 198.51.100.1 7000 typ relay raddr 0.0.0.0 rport 0\n"
       "a=candidate:2 1 udp 5 198.51.100.1 7001 typ relay raddr 0.0.0.0 rport 0\n",
       7000},
      {"tcp ignored", "a=candidate:1 1 tcp 100 10.0.0.1 9000 typ host tcptype passive\r\n", 0},
      {"port 0 and too big ignored",
       "a=candidate:1 1 udp 1 10.0.0.1 0 typ host\na=candidate:2 1 udp 1 10.0.0.1 65536 typ host\n"
       "a=candidate:3 1 udp 1 10.0.0.1 65535 typ host\n",
       65535},
      {"not digits", "a=candidate:1 1 udp 1 10.0.0.1 +80 typ host\n", 0},
      {"too few fields", "a=candidate:1 1 udp 1 10.0.0.1 80 typ\n", 0},
      {"typ misplaced", "a=candidate:1 1 udp 1 10.0.0.1 80 type host\n", 0},
  };
  for (const Case& k : cases) EXPECT_EQ(SDPUDPPort(k.sdp), k.want) << k.name;
}

}  // namespace
}  // namespace voxharbor::core::testing
