/*
 * Checks the normalisation of the settings record, the comparison of hotkeys and the decoding from
 * JSON. The normalisation tests damage members of a default record, normalise it and compare the
 * outcome with literal values, so a change to a limit or a default has to be repeated here. The
 * JSON tests decode straight into a record and do not normalise it, so they show what the decoder
 * itself keeps, merges or refuses. The tests share no state and can run in any order.
 */
#include "client/core/config/settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

// Starts from the defaults and applies the change before normalising, so members the change leaves
// alone are already in range and a surprising result comes from the change itself.
Settings normalized(std::function<void(Settings&)> change) {
  Settings s = DefaultSettings();
  change(s);
  NormalizeSettings(s);
  return s;
}

// The defaults must be a fixed point of the normalisation. If a default lay outside its own range,
// a record would change at its first pass and the whole-record comparison would fail.
TEST(SettingsTest, DefaultsAreNormal) {
  Settings s = DefaultSettings();
  Settings n = s;
  NormalizeSettings(n);
  EXPECT_EQ(s, n);
  EXPECT_EQ(s.Nick, "Speaker");
  EXPECT_EQ(s.Notifications.Sounds.size(), 14u);
  // at() throws on a missing name, so this also fails when a configurable sound has no entry in
  // the default map.
  for (const auto& name : kConfigurableSounds) EXPECT_TRUE(s.Notifications.Sounds.at(name));
  EXPECT_EQ(s.UI.Accent, "#3ddc97");
  EXPECT_EQ(s.Screen.Preset, "auto");
  EXPECT_EQ(s.Screen.Layout, "grid");
}

// One row of the table below: set damages the audio section before normalisation, check looks at
// it afterwards. A new rule needs only a new row.
struct AudioCase {
  const char* name;
  std::function<void(AudioConfig&)> set;
  std::function<void(const AudioConfig&)> check;
};

// Numbers beyond a limit move to that limit, but some values count as not given and fall back to
// the default. Bitrate 100 becomes the minimum 6000 while 0 becomes 48000; a hangover of 3 s
// becomes 2 s while -1 ns becomes 300 ms. NaN needs a rule of its own, because every ordered
// comparison with it is false and a plain clamp would let it through.
TEST(SettingsTest, AudioNormalisation) {
  const std::vector<AudioCase> cases = {
      {"frame 15 becomes 10", [](auto& a) { a.FrameMs = 15; },
       [](auto& a) { EXPECT_EQ(a.FrameMs, 10); }},
      {"frame 20 kept", [](auto& a) { a.FrameMs = 20; }, [](auto& a) { EXPECT_EQ(a.FrameMs, 20); }},
      {"bitrate 0 becomes 48000", [](auto& a) { a.Bitrate = 0; },
       [](auto& a) { EXPECT_EQ(a.Bitrate, 48000); }},
      {"bitrate 600000 clamped", [](auto& a) { a.Bitrate = 600000; },
       [](auto& a) { EXPECT_EQ(a.Bitrate, 510000); }},
      {"bitrate 100 clamped", [](auto& a) { a.Bitrate = 100; },
       [](auto& a) { EXPECT_EQ(a.Bitrate, 6000); }},
      {"transmit mode compared exactly", [](auto& a) { a.TransmitMode = "PTT"; },
       [](auto& a) { EXPECT_EQ(a.TransmitMode, "vad"); }},
      {"continuous kept", [](auto& a) { a.TransmitMode = "continuous"; },
       [](auto& a) { EXPECT_EQ(a.TransmitMode, "continuous"); }},
      {"gain clamped high", [](auto& a) { a.InputGainDb = 30; },
       [](auto& a) { EXPECT_EQ(a.InputGainDb, 20); }},
      {"gain clamped low", [](auto& a) { a.InputGainDb = -30; },
       [](auto& a) { EXPECT_EQ(a.InputGainDb, -20); }},
      {"gain NaN becomes default", [](auto& a) { a.InputGainDb = NAN; },
       [](auto& a) { EXPECT_EQ(a.InputGainDb, 0); }},
      {"output volume bounds inclusive", [](auto& a) { a.OutputVolume = 2; },
       [](auto& a) { EXPECT_EQ(a.OutputVolume, 2); }},
      {"effects volume clamped", [](auto& a) { a.EffectsVolume = 1.5f; },
       [](auto& a) { EXPECT_EQ(a.EffectsVolume, 1); }},
      {"vad threshold clamped", [](auto& a) { a.VADThresholdDb = -90; },
       [](auto& a) { EXPECT_EQ(a.VADThresholdDb, -70); }},
      {"negative hangover becomes default", [](auto& a) { a.VADHangover = -1ns; },
       [](auto& a) { EXPECT_EQ(a.VADHangover, 300ms); }},
      {"hangover clamped to 2 s", [](auto& a) { a.VADHangover = 3s; },
       [](auto& a) { EXPECT_EQ(a.VADHangover, 2s); }},
      {"ptt release clamped to 1 s", [](auto& a) { a.PTTRelease = 5s; },
       [](auto& a) { EXPECT_EQ(a.PTTRelease, 1s); }},
      {"negative ptt release becomes default", [](auto& a) { a.PTTRelease = -5s; },
       [](auto& a) { EXPECT_EQ(a.PTTRelease, 150ms); }},
      {"jitter mode unknown", [](auto& a) { a.JitterMode = "fast"; },
       [](auto& a) { EXPECT_EQ(a.JitterMode, "auto"); }},
      {"consent unknown", [](auto& a) { a.MicConsent = "yes"; },
       [](auto& a) { EXPECT_EQ(a.MicConsent, ""); }},
      {"consent granted kept", [](auto& a) { a.MicConsent = "granted"; },
       [](auto& a) { EXPECT_EQ(a.MicConsent, "granted"); }},
      {"capture off reset", [](auto& a) { a.CaptureOff = true; },
       [](auto& a) { EXPECT_FALSE(a.CaptureOff); }},
      {"device id cut to 1024 characters", [](auto& a) { a.InputDevice = std::string(1500, 'x'); },
       [](auto& a) { EXPECT_EQ(a.InputDevice.size(), 1024u); }},
  };
  for (const auto& c : cases) {
    // The rows run inside one test, so the trace puts the name of the current row into a failure
    // message.
    SCOPED_TRACE(c.name);
    Settings s = normalized([&](Settings& s) { c.set(s.Audio); });
    c.check(s.Audio);
  }
}

// Control characters are removed, not turned into blanks, so "a\tb" becomes "ab". In the second
// case only blanks remain after that; trimming leaves nothing and the default nick takes over.
TEST(SettingsTest, NickCleaning) {
  EXPECT_EQ(normalized([](Settings& s) { s.Nick = std::string(40, 'n'); }).Nick,
            std::string(32, 'n'));
  EXPECT_EQ(normalized([](Settings& s) { s.Nick = "\t\x01  \x7f "; }).Nick, "Speaker");
  EXPECT_EQ(normalized([](Settings& s) { s.Nick = "  a\tb  "; }).Nick, "ab");
}

TEST(SettingsTest, BindingRules) {
  // Code 0 and the second 30 go first, which leaves 30 to 34, and the limit of four then cuts 34.
  // Applying the limit first would keep 0, 30, 30, 31 and end with just two codes.
  Binding b{{0, 30, 30, 31, 32, 33, 34}};
  EXPECT_EQ(CleanBinding(b).Keys, (std::vector<Code>{30, 31, 32, 33}));

  std::vector<Binding> six(6, Binding{{4}});
  // The six bindings get the codes 4 to 9, so the last of the four kept ones must hold 4 + 3 = 7.
  for (int i = 0; i < 6; ++i) six[i].Keys = {static_cast<Code>(4 + i)};
  auto kept = CleanBindings(six);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[3].Keys, std::vector<Code>{7});

  // Empty bindings are dropped before counting.
  auto withEmpty = CleanBindings({Binding{{0}}, Binding{{5}}, Binding{}});
  // Binding{{0}} becomes empty only when its code is dropped, so the test for emptiness has to
  // follow the cleaning of the codes.
  ASSERT_EQ(withEmpty.size(), 1u);
  EXPECT_EQ(withEmpty[0].Keys, std::vector<Code>{5});
}

// Ten entries go in and the first eight stay. Unlike the action lists, the whisper list keeps an
// entry that has no codes. Of two entries with the same id the first keeps it and the second gets
// a new one.
TEST(SettingsTest, WhisperRule) {
  Settings s = normalized([](Settings& s) {
    for (int i = 0; i < 10; ++i) s.Hotkeys.Whispers.push_back(WhisperBinding{});
    s.Hotkeys.Whispers[0].Id = "same";
    s.Hotkeys.Whispers[1].Id = "same";
    s.Hotkeys.Whispers[0].Binding.Keys = {};  // kept without codes
    s.Hotkeys.Whispers[1].Binding.Keys = {0, 9, 9};
    // A server address is brought to one form: scheme and final slash go, the host becomes lower
    // case and the port is added, giving "host1:9987". The next value contains a control
    // character; it is only cleaned and gets no port.
    s.Hotkeys.Whispers[0].Server = "WSS://Host1/";
    s.Hotkeys.Whispers[1].Server = "bookmark\x01id";
    s.Hotkeys.Whispers[0].Channels = {0, 5, 5, 6};
    // The empty id, the repeat and the id of 65 bytes, one over the limit of ValidUID, are
    // dropped; the order of the others stays.
    s.Hotkeys.Whispers[0].Uids = {"", "u1", "u1", std::string(65, 'x'), "u2"};
    s.Hotkeys.Whispers[0].Name = std::string(70, 'w');
  });
  const auto& w = s.Hotkeys.Whispers;
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(w[0].Id, "same");
  // New ids are random, so the test can check only that they differ and how long they are.
  EXPECT_NE(w[1].Id, "same");
  EXPECT_EQ(w[1].Id.size(), 16u);
  EXPECT_NE(w[2].Id, w[3].Id);  // empty ids get their own random ids
  EXPECT_TRUE(w[0].Binding.Keys.empty());
  EXPECT_EQ(w[1].Binding.Keys, std::vector<Code>{9});
  EXPECT_EQ(w[0].Server, "host1:9987");
  EXPECT_EQ(w[1].Server, "bookmarkid");
  EXPECT_EQ(w[0].Channels, (std::vector<uint64_t>{5, 6}));
  EXPECT_EQ(w[0].Uids, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(w[0].Name.size(), 64u);
}

TEST(SettingsTest, SoundsAndUsers) {
  Settings s = normalized([](Settings& s) {
    // This replaces the whole default map. Names that are not configurable are removed, here
    // "ptt_on" and "bogus", and missing names are not filled in, so one entry remains.
    s.Notifications.Sounds = {{"ptt_on", false}, {"message", false}, {"bogus", true}};
    s.Users["keep"] = UserPrefs{0.5f, false, ""};
    // The note is only blanks. Once trimmed, the entry equals the default one and is dropped, so
    // that comparison must come after the cleaning.
    s.Users["default"] = UserPrefs{1, false, "   "};
    s.Users[""] = UserPrefs{0.2f, true, ""};
    s.Users[std::string(65, 'u')] = UserPrefs{0.2f, true, ""};
    s.Users["loud"] = UserPrefs{7, false, std::string(300, 'n')};
  });
  EXPECT_EQ(s.Notifications.Sounds, (std::map<std::string, bool>{{"message", false}}));
  EXPECT_TRUE(s.SoundEnabled("poke"));  // absent counts as on
  EXPECT_FALSE(s.SoundEnabled("message"));
  ASSERT_EQ(s.Users.size(), 2u);
  EXPECT_EQ(s.Users.at("keep").Volume, 0.5f);
  EXPECT_EQ(s.Users.at("loud").Volume, 2);
  EXPECT_EQ(s.Users.at("loud").Note.size(), 256u);
}

TEST(SettingsTest, UIAndScreen) {
  Settings s = normalized([](Settings& s) {
    s.UI.Theme = "Dark";
    s.UI.Accent = "\x01";
    // A font scale of 0 means the default 1, not the lower limit; 0.1 further down is clamped to
    // 0.5.
    s.UI.FontScale = 0;
    s.UI.ChatWidth = 10000;
    s.UI.Language = "de-DE-x-very-long-tag";
    s.Screen.Preset = "4k";
    s.Screen.Fps = 1000;
    s.Screen.Kbps = -5;
    s.Screen.Layout = "stack";
    // The blank entry and the second "a" go, " b " is trimmed and the long key is cut. Those three
    // survivors leave room for 61 of the 80 keys added next, up to the limit of 64.
    std::vector<std::string> order = {"a", "", "a", " b ", std::string(300, 'o')};
    for (int i = 0; i < 80; ++i) order.push_back("k" + std::to_string(i));
    s.Screen.Order = order;
  });
  EXPECT_EQ(s.UI.Theme, "dark");
  EXPECT_EQ(s.UI.Accent, "#3ddc97");
  EXPECT_EQ(s.UI.FontScale, 1);
  EXPECT_EQ(s.UI.ChatWidth, 8192);
  EXPECT_EQ(s.UI.Language, "de-DE-x-very-lon");
  EXPECT_EQ(normalized([](Settings& s) { s.UI.FontScale = 3; }).UI.FontScale, 2);
  EXPECT_EQ(normalized([](Settings& s) { s.UI.FontScale = 0.1; }).UI.FontScale, 0.5);
  EXPECT_EQ(s.Screen.Preset, "auto");
  EXPECT_EQ(s.Screen.Fps, 360);
  EXPECT_EQ(s.Screen.Kbps, 0);
  EXPECT_EQ(s.Screen.Layout, "grid");
  // Order is optional, and reading through an absent one is undefined, so the test has to stop
  // here if it is missing.
  ASSERT_TRUE(s.Screen.Order);
  ASSERT_EQ(s.Screen.Order->size(), 64u);
  EXPECT_EQ((*s.Screen.Order)[0], "a");
  EXPECT_EQ((*s.Screen.Order)[1], "b");
  EXPECT_EQ((*s.Screen.Order)[2].size(), 201u);
  EXPECT_EQ(normalized([](Settings& s) { s.Screen.Preset = "720p30"; }).Screen.Preset, "720p30");
}

TEST(SettingsTest, HotkeysEqual) {
  HotkeySettings a;
  a.PushToTalk = {Binding{{4, 5}}};
  // The values follow the order in which WhisperBinding declares its members; a member inserted
  // there shifts them.
  a.Whispers = {WhisperBinding{"w1", "one", Binding{{7}}, "", {1}, false, {}, false}};
  HotkeySettings b = a;
  EXPECT_TRUE(HotkeysEqual(a, b));
  b.Whispers[0].Name = "renamed";
  b.Whispers[0].Channels = {2};
  EXPECT_TRUE(HotkeysEqual(a, b));  // names and targets do not count
  b.Whispers[0].Binding.Keys = {8};
  EXPECT_FALSE(HotkeysEqual(a, b));
  // Starting again from a undoes the earlier change, so each difference is tested alone.
  b = a;
  b.PushToTalk[0].Keys = {5, 4};
  EXPECT_FALSE(HotkeysEqual(a, b));
  b = a;
  b.ScreenStop = std::vector<Binding>{Binding{{9}}};
  EXPECT_FALSE(HotkeysEqual(a, b));
  b.ScreenStop.reset();
  a.ScreenStop = std::vector<Binding>{};
  EXPECT_TRUE(HotkeysEqual(a, b));  // absent equals empty
}

// Unmarshal returns an error that tests true on failure, so ASSERT_FALSE means success. Members
// missing from the text keep the value they had before decoding, which is why decoding starts from
// the defaults.
TEST(SettingsJSONTest, OnlyNickLoadsDefaults) {
  Settings s = DefaultSettings();
  ASSERT_FALSE(base::json::Unmarshal(R"({"nick":"ann"})", s));
  Settings want = DefaultSettings();
  want.Nick = "ann";
  EXPECT_EQ(s, want);
}

// Case is ignored for keys at each level of nesting, but not for values: the audio table above
// shows that the mode "PTT" is rejected.
TEST(SettingsJSONTest, KeysMatchWithoutCase) {
  Settings s = DefaultSettings();
  ASSERT_FALSE(base::json::Unmarshal(
      R"({"NICK":"ann","Audio":{"FRAMEMS":20,"transmitmode":"ptt"},"UI":{"Theme":"light"},
          "notifications":{"SOUNDS":{"poke":false}}})",
      s));
  EXPECT_EQ(s.Nick, "ann");
  EXPECT_EQ(s.Audio.FrameMs, 20);
  EXPECT_EQ(s.Audio.TransmitMode, "ptt");
  EXPECT_EQ(s.UI.Theme, "light");
  // A JSON object merges into the default map.
  EXPECT_FALSE(s.Notifications.Sounds.at("poke"));
  EXPECT_TRUE(s.Notifications.Sounds.at("message"));
}

TEST(SettingsJSONTest, ScreenStopAbsentEmptyAndNull) {
  Settings s;
  // A new record holds an empty list here, so without the reset a missing key would look like a
  // given empty list. The same record then runs through the three decodes: the missing key leaves
  // it absent, [] makes it present and null makes it absent again.
  s.Hotkeys.ScreenStop.reset();
  ASSERT_FALSE(base::json::Unmarshal(R"({"hotkeys":{}})", s));
  EXPECT_FALSE(s.Hotkeys.ScreenStop.has_value());
  ASSERT_FALSE(base::json::Unmarshal(R"({"hotkeys":{"screenStop":[]}})", s));
  ASSERT_TRUE(s.Hotkeys.ScreenStop.has_value());
  EXPECT_TRUE(s.Hotkeys.ScreenStop->empty());
  ASSERT_FALSE(base::json::Unmarshal(R"({"hotkeys":{"screenStop":null}})", s));
  EXPECT_FALSE(s.Hotkeys.ScreenStop.has_value());
}

TEST(SettingsJSONTest, WrongTypeIsAnError) {
  Settings s = DefaultSettings();
  base::Error err = base::json::Unmarshal(R"({"audio":{"frameMs":"ten"}})", s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().find("ten"), std::string::npos);  // never quotes input
  // A key code that is too large must be reported and not cut down to some other, valid code.
  EXPECT_TRUE(base::json::Unmarshal(R"({"hotkeys":{"pushToTalk":[{"keys":[70000]}]}})", s));
}

}  // namespace
}  // namespace voxharbor::core
