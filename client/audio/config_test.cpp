/*
 * Checks the defaults, the normalisation rules and the values derived for the capture chain. Most
 * rules sit in one table whose rows edit a default record twice, once as input and once as
 * expected result, and compare whole records, so a side effect on another member fails as well.
 * Separate tests cover the structure of the joined notes and a record of zeros, where unset and a
 * real zero must be told apart.
 */
#include "client/audio/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace voxharbor::audio {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// NaN never equals itself, so a NaN left in a normalised record would fail any whole-record
// comparison below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// zeroConfig is the record with every member at its zero value.
Config zeroConfig() {
  // The members not assigned here, namely the device ids, PlayPTTSound, Music, MicConsent and
  // CaptureOff, are already empty or false by default.
  Config c;
  c.InputGainDb = 0;
  c.OutputVolume = 0;
  c.EffectsVolume = 0;
  c.NoiseSuppression = false;
  c.AGC = false;
  c.HighPass = false;
  c.TransmitMode.clear();
  c.VADThresholdDb = 0;
  c.VADAuto = false;
  c.VADHangover = nanoseconds(0);
  c.PTTRelease = nanoseconds(0);
  c.FrameMs = 0;
  c.JitterMode.clear();
  c.Bitrate = 0;
  return c;
}

// The literals are repeated here on purpose instead of being taken from the header, so that
// changing a default has to be done in two places.
TEST(Config, Defaults) {
  const Config d = DefaultConfig();
  EXPECT_EQ(d.InputDevice, "");
  EXPECT_EQ(d.OutputDevice, "");
  EXPECT_EQ(d.InputGainDb, 0);
  EXPECT_EQ(d.OutputVolume, 1);
  EXPECT_EQ(d.EffectsVolume, 0.5f);
  EXPECT_TRUE(d.NoiseSuppression);
  EXPECT_TRUE(d.AGC);
  EXPECT_TRUE(d.HighPass);
  EXPECT_EQ(d.TransmitMode, "vad");
  EXPECT_EQ(d.VADThresholdDb, -50);
  EXPECT_TRUE(d.VADAuto);
  EXPECT_EQ(d.VADHangover, milliseconds(300));
  EXPECT_EQ(d.PTTRelease, milliseconds(150));
  EXPECT_EQ(d.FrameMs, 10);
  EXPECT_EQ(d.JitterMode, "auto");
  EXPECT_FALSE(d.PlayPTTSound);
  EXPECT_EQ(d.Bitrate, 48000);
  EXPECT_FALSE(d.Music);
  EXPECT_EQ(d.MicConsent, "");
  EXPECT_FALSE(d.CaptureOff);

  // The defaults must pass normalisation unchanged and without notes, because normalizeConfig uses
  // them as replacements: a default outside its own bounds would undo the guarantee.
  auto [norm, notes] = normalizeConfig(d);
  EXPECT_EQ(norm, d);
  EXPECT_FALSE(notes);
}

TEST(Config, Normalize) {
  // A want that does nothing says that the member falls back to its default. An empty notes text
  // says that the correction is silent.
  struct Case {
    std::string name;
    std::function<void(Config&)> given;  // applied to DefaultConfig()
    std::function<void(Config&)> want;   // applied to DefaultConfig()
    std::string notes;                   // joined note text, empty for none
  };
  // The bounds are tried from both sides, with NaN and infinity added for floats. The bitrate rows
  // mark the edge between unset and too low: 0 and -5 give 48000, 1 gives 6000. In the row with
  // escapes, the expected text is a raw string, so the line break in the mode must appear as a
  // backslash and an n; a note thus stays on one line, as the join puts one note on each.
  const std::vector<Case> cases = {
      {"input gain NaN is the lowest gain", [](Config& c) { c.InputGainDb = kNaN; },
       [](Config& c) { c.InputGainDb = -20; }, ""},
      {"input gain above", [](Config& c) { c.InputGainDb = 25; },
       [](Config& c) { c.InputGainDb = 20; }, ""},
      {"input gain below", [](Config& c) { c.InputGainDb = -30; },
       [](Config& c) { c.InputGainDb = -20; }, ""},
      {"output volume NaN", [](Config& c) { c.OutputVolume = kNaN; },
       [](Config& c) { c.OutputVolume = 1; }, ""},
      {"output volume 3", [](Config& c) { c.OutputVolume = 3; },
       [](Config& c) { c.OutputVolume = 2; }, ""},
      {"output volume negative", [](Config& c) { c.OutputVolume = -1; },
       [](Config& c) { c.OutputVolume = 0; }, ""},
      {"effects volume NaN", [](Config& c) { c.EffectsVolume = kNaN; },
       [](Config& c) { c.EffectsVolume = 0.5f; }, ""},
      {"effects volume above", [](Config& c) { c.EffectsVolume = 1.5f; },
       [](Config& c) { c.EffectsVolume = 1; }, ""},
      {"threshold NaN", [](Config& c) { c.VADThresholdDb = kNaN; },
       [](Config& c) { c.VADThresholdDb = -50; }, ""},
      {"threshold below", [](Config& c) { c.VADThresholdDb = -80; },
       [](Config& c) { c.VADThresholdDb = -70; }, ""},
      {"threshold above", [](Config& c) { c.VADThresholdDb = 3; },
       [](Config& c) { c.VADThresholdDb = 0; }, ""},
      {"infinite gain", [](Config& c) { c.InputGainDb = std::numeric_limits<float>::infinity(); },
       [](Config& c) { c.InputGainDb = 20; }, ""},
      {"hangover -1 ns", [](Config& c) { c.VADHangover = nanoseconds(-1); },
       [](Config& c) { c.VADHangover = nanoseconds(0); }, ""},
      {"hangover 10 s", [](Config& c) { c.VADHangover = seconds(10); },
       [](Config& c) { c.VADHangover = seconds(5); }, ""},
      {"ptt release 10 s", [](Config& c) { c.PTTRelease = seconds(10); },
       [](Config& c) { c.PTTRelease = seconds(5); }, ""},
      {"ptt release negative", [](Config& c) { c.PTTRelease = milliseconds(-3); },
       [](Config& c) { c.PTTRelease = nanoseconds(0); }, ""},
      {"transmit modes kept", [](Config& c) { c.TransmitMode = "ptt"; },
       [](Config& c) { c.TransmitMode = "ptt"; }, ""},
      {"continuous kept", [](Config& c) { c.TransmitMode = "continuous"; },
       [](Config& c) { c.TransmitMode = "continuous"; }, ""},
      {"empty transmit mode", [](Config& c) { c.TransmitMode = ""; }, [](Config&) {}, ""},
      {"transmit mode in capitals", [](Config& c) { c.TransmitMode = "PTT"; }, [](Config&) {},
       R"(audio: unknown transmit mode "PTT", using "vad")"},
      {"transmit mode quoted with escapes", [](Config& c) { c.TransmitMode = "p\"t\\t\n"; },
       [](Config&) {}, R"(audio: unknown transmit mode "p\"t\\t\n", using "vad")"},
      {"jitter modes kept", [](Config& c) { c.JitterMode = "stable"; },
       [](Config& c) { c.JitterMode = "stable"; }, ""},
      {"low kept", [](Config& c) { c.JitterMode = "low"; },
       [](Config& c) { c.JitterMode = "low"; }, ""},
      {"empty jitter mode", [](Config& c) { c.JitterMode = ""; }, [](Config&) {}, ""},
      {"unknown jitter mode", [](Config& c) { c.JitterMode = "Auto"; }, [](Config&) {},
       R"(audio: unknown jitter mode "Auto", using "auto")"},
      {"frame 20 kept", [](Config& c) { c.FrameMs = 20; }, [](Config& c) { c.FrameMs = 20; }, ""},
      {"frame 0 silently", [](Config& c) { c.FrameMs = 0; }, [](Config&) {}, ""},
      {"frame 40", [](Config& c) { c.FrameMs = 40; }, [](Config&) {},
       "audio: frame size 40 ms not supported, using 10 ms"},
      {"frame negative", [](Config& c) { c.FrameMs = -20; }, [](Config&) {},
       "audio: frame size -20 ms not supported, using 10 ms"},
      {"bitrate 500", [](Config& c) { c.Bitrate = 500; }, [](Config& c) { c.Bitrate = 6000; }, ""},
      {"bitrate -5", [](Config& c) { c.Bitrate = -5; }, [](Config&) {}, ""},
      {"bitrate 0", [](Config& c) { c.Bitrate = 0; }, [](Config&) {}, ""},
      {"bitrate 1", [](Config& c) { c.Bitrate = 1; }, [](Config& c) { c.Bitrate = 6000; }, ""},
      {"bitrate 900000", [](Config& c) { c.Bitrate = 900000; },
       [](Config& c) { c.Bitrate = 510000; }, ""},
      {"valid device ids kept",
       [](Config& c) {
         // Both ids decode, so they must come back exactly as given, whatever their length.
         c.InputDevice = "aHc6MCww";
         c.OutputDevice = "AA";
       },
       [](Config& c) {
         c.InputDevice = "aHc6MCww";
         c.OutputDevice = "AA";
       },
       ""},
      {"invalid output id", [](Config& c) { c.OutputDevice = "a+b/"; }, [](Config&) {},
       "audio: invalid output device id, using the system default"},
      {"invalid input id and unknown jitter mode",
       [](Config& c) {
         // The device id is set first, yet its note comes second: the order follows the checks in
         // normalizeConfig, which look at the device ids last.
         c.InputDevice = "YQ==";
         c.JitterMode = "x";
       },
       [](Config&) {},
       "audio: unknown jitter mode \"x\", using \"auto\"\n"
       "audio: invalid input device id, using the system default"},
      {"every note in order",
       [](Config& c) {
         // The members are set in the reverse of the order in which they are checked, so the
         // expected text can only come from the order of the checks. The overlong output id is
         // also refused, though it consists of plain letters.
         c.OutputDevice = std::string(343, 'A');
         c.InputDevice = "!";
         c.FrameMs = 30;
         c.JitterMode = "big";
         c.TransmitMode = "open";
       },
       [](Config&) {},
       "audio: unknown transmit mode \"open\", using \"vad\"\n"
       "audio: unknown jitter mode \"big\", using \"auto\"\n"
       "audio: frame size 30 ms not supported, using 10 ms\n"
       "audio: invalid input device id, using the system default\n"
       "audio: invalid output device id, using the system default"},
      {"flags and consent kept",
       [](Config& c) {
         // These members have no check of their own and must pass through as they are. CaptureOff
         // is among them: it is kept out of the stored form, but normalising must not reset it.
         c.Music = true;
         c.PlayPTTSound = true;
         c.CaptureOff = true;
         c.MicConsent = "denied";
         c.AGC = false;
       },
       [](Config& c) {
         c.Music = true;
         c.PlayPTTSound = true;
         c.CaptureOff = true;
         c.MicConsent = "denied";
         c.AGC = false;
       },
       ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Both records are built afresh for each row, so no edit carries over to the next one.
    Config given = DefaultConfig(), want = DefaultConfig();
    tc.given(given);
    tc.want(want);
    auto [got, notes] = normalizeConfig(given);
    // Compares every member through the defaulted operator==, not just the one the row is about.
    EXPECT_EQ(got, want);
    // Also run for rows without notes, where the null Error has to give an empty message.
    EXPECT_EQ(notes.Message(), tc.notes);
    // The message alone can't tell a null Error from one with empty text; callers test the Error
    // itself, so it must be null when there is nothing to report.
    EXPECT_EQ(static_cast<bool>(notes), !tc.notes.empty());
  }
}

// The notes must remain separate causes of the joined Error, so that a caller can go through them
// one by one instead of splitting text.
TEST(Config, NotesStayReachable) {
  Config c = DefaultConfig();
  c.InputDevice = "+";
  c.FrameMs = 15;
  auto [got, notes] = normalizeConfig(c);
  // Stops the test here if the Error is null, because the next check dereferences it.
  ASSERT_TRUE(notes);
  // Each note is an entry of the join, not one flat text.
  EXPECT_EQ(notes.get()->Causes().size(), 2u);
}

// Zero means unset only for some members. The two modes, the frame size and the bitrate take their
// defaults silently, while zero volumes, a 0 dB gain, a 0 dBFS threshold and zero durations lie
// within their ranges and stay.
TEST(Config, AllZeroRecord) {
  auto [got, notes] = normalizeConfig(zeroConfig());
  EXPECT_FALSE(notes) << notes.Message();
  // Starts from the zero record, not the defaults, so the four assignments below are the complete
  // list of what normalisation may change.
  Config want = zeroConfig();
  want.TransmitMode = "vad";
  want.JitterMode = "auto";
  want.FrameMs = 10;
  want.Bitrate = 48000;
  EXPECT_EQ(got, want);
}

// Music overrides the four voice processing flags, but does not alter them in the record; the
// helpers combine both on each call.
TEST(Config, Derived) {
  const struct {
    const char* name;
    bool music;
    bool want;
  } rows[] = {{"voice", false, true}, {"music bypasses", true, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The four flags are on by default, so in this loop the result depends on Music alone.
    Config c = DefaultConfig();
    c.Music = r.music;
    EXPECT_EQ(useHighPass(c), r.want);
    EXPECT_EQ(useNS(c), r.want);
    EXPECT_EQ(useAGC(c), r.want);
    EXPECT_EQ(autoVAD(c), r.want);
  }
  Config c = DefaultConfig();
  // With Music off, each helper must now follow its own flag; the joined condition is false only
  // if all four are.
  c.HighPass = c.NoiseSuppression = c.AGC = c.VADAuto = false;
  EXPECT_FALSE(useHighPass(c) || useNS(c) || useAGC(c) || autoVAD(c));
  // There are 48 samples per millisecond, so 10 ms give 480 and 20 ms give 960.
  EXPECT_EQ(frameSamples(c), 480);
  c.FrameMs = 20;
  EXPECT_EQ(frameSamples(c), 960);
}

}  // namespace
}  // namespace voxharbor::audio
