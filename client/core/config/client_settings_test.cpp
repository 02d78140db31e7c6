// Settings through the client: normalised updates, sections left out, the
// whisper lists' servers, per-user preferences and the audio status at load.
#include <gtest/gtest.h>

#include "client/core/client_test_fixture.h"

namespace voxharbor::core {
namespace {

// Drives settings through a whole client and checks what is stored, which events are emitted and
// what is marked for saving. An update is normalised first, and a "settings" event follows only if
// the caller's values had to be corrected. The tests also cover sections the caller leaves out,
// whisper servers given as bookmark ids, per-user entries that vanish at their defaults, and the
// audio status chosen at load. Errors are true on failure, so ASSERT_FALSE marks a successful
// call.
TEST_F(ClientTest, UpdateSettingsNormalisesAndEmits) {
  auto c = make();
  Settings s = c->GetSettings();
  s.Audio.FrameMs = 15;
  s.Audio.Bitrate = 0;
  s.Nick = std::string(40, 'n');
  ASSERT_FALSE(c->UpdateSettings(s));
  auto ev = em->Named("settings");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload["audio"]["frameMs"], 10);
  EXPECT_EQ(ev[0].payload["audio"]["bitrate"], 48000);
  EXPECT_EQ(ev[0].payload["nick"], std::string(32, 'n'));
  EXPECT_EQ(c->GetSettings().Nick, std::string(32, 'n'));
  // No session exists here, so the client's own nick follows the setting at once.
  EXPECT_EQ(ClientPeer::SelfNick(*c), std::string(32, 'n'));
  // The change is only marked at this point; the write comes later.
  EXPECT_EQ(ClientPeer::Config(*c).Dirty(), kSaveSettings);

  // Already normal: stored, no event.
  Settings t = c->GetSettings();
  t.Nick = "bob";
  ASSERT_FALSE(c->UpdateSettings(t));
  EXPECT_EQ(em->Named("settings").size(), 1u);
  EXPECT_EQ(c->GetSettings().Nick, "bob");
}

// Absent and empty are different things here: an absent value keeps what is stored, an empty list
// replaces it.
TEST_F(ClientTest, UpdateSettingsKeepsSectionsLeftOut) {
  auto c = make();
  Settings s = c->GetSettings();
  // These values are set first so that a kept section can be told from one that fell back to
  // defaults.
  s.Screen.Preset = "720p30";
  s.Screen.Order = std::vector<std::string>{"a"};
  s.Hotkeys.ScreenStop = std::vector<Binding>{Binding{{41}}};
  ASSERT_FALSE(c->UpdateSettings(s));

  Settings noScreen = c->GetSettings();
  // Empty preset, empty layout and no order together mean "not sent". The zeros and false values
  // in the other fields are therefore not stored.
  noScreen.Screen = ScreenSettings{"", 0, 0, false, "", std::nullopt, false};
  noScreen.Hotkeys.ScreenStop.reset();
  ASSERT_FALSE(c->UpdateSettings(noScreen));
  Settings got = c->GetSettings();
  EXPECT_EQ(got.Screen.Preset, "720p30");
  EXPECT_EQ(got.Screen.Order, std::vector<std::string>{"a"});
  EXPECT_EQ(got.Hotkeys.ScreenStop, std::vector<Binding>{Binding{{41}}});

  Settings clear = c->GetSettings();
  // The list is present but empty, which clears the bindings, unlike the reset() above.
  clear.Hotkeys.ScreenStop = std::vector<Binding>{};
  ASSERT_FALSE(c->UpdateSettings(clear));
  EXPECT_EQ(c->GetSettings().Hotkeys.ScreenStop, std::vector<Binding>{});

  // An empty order list is a given screen section.
  Settings emptyOrder = c->GetSettings();
  emptyOrder.Screen.Preset.clear();
  emptyOrder.Screen.Layout.clear();
  // A present order, even an empty one, makes the whole section count as sent. The empty preset is
  // then filled with "auto" instead of keeping "720p30".
  emptyOrder.Screen.Order = std::vector<std::string>{};
  ASSERT_FALSE(c->UpdateSettings(emptyOrder));
  EXPECT_EQ(c->GetSettings().Screen.Preset, "auto");
  EXPECT_TRUE(c->GetSettings().Screen.Order->empty());
}

TEST_F(ClientTest, UpdateFromTheUserInterfaceKeepsWhatItLeavesOut) {
  auto c = make();
  Settings s = c->GetSettings();
  s.Screen.Preset = "1080p30";
  s.Hotkeys.ScreenStop = std::vector<Binding>{Binding{{41}}};
  ASSERT_FALSE(c->UpdateSettings(s));

  // Parsing starts from a base in which the screen section and the stop bindings count as absent.
  // If the base carried a preset, JSON without a screen section would overwrite the stored
  // "1080p30".
  Settings in = SettingsUpdateBase();
  ASSERT_FALSE(base::json::Unmarshal(R"({"nick":"ann","hotkeys":{"pushToTalk":[]}})", in));
  ASSERT_FALSE(c->UpdateSettings(in));
  Settings got = c->GetSettings();
  EXPECT_EQ(got.Nick, "ann");
  EXPECT_EQ(got.Screen.Preset, "1080p30");
  EXPECT_EQ(got.Hotkeys.ScreenStop, std::vector<Binding>{Binding{{41}}});

  Settings clear = SettingsUpdateBase();
  ASSERT_FALSE(base::json::Unmarshal(
      R"({"hotkeys":{"screenStop":[]},"screen":{"preset":"720p30","layout":"row"}})", clear));
  ASSERT_FALSE(c->UpdateSettings(clear));
  got = c->GetSettings();
  EXPECT_EQ(got.Hotkeys.ScreenStop, std::vector<Binding>{});
  EXPECT_EQ(got.Screen.Preset, "720p30");
  EXPECT_EQ(got.Screen.Layout, "row");
}

// A whisper's server is either a bookmark id, kept as it is, or an address, which is put in lower
// case and given port 9987 if it has none. Telling them apart needs the bookmark ids at load as
// well as at each update.
TEST_F(ClientTest, WhisperServerNamingABookmarkKeepsItsId) {
  WriteText(dir.file("bookmarks.json"), R"([{"id":"9f86d081884c7d65","address":"h:1"}])");
  WriteText(dir.file("settings.json"),
            R"({"hotkeys":{"whispers":[{"id":"a","server":"9f86d081884c7d65"},
                                       {"id":"b","server":"OTHER.example"}]}})");
  auto c = make();
  auto w = c->GetSettings().Hotkeys.Whispers;
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].Server, "9f86d081884c7d65");
  EXPECT_EQ(w[1].Server, "other.example:9987");

  // Once saved, the new bookmark's id is known to the next update. Otherwise it would be taken for
  // an address, as OTHER.example was, and the correction would raise an event.
  ASSERT_FALSE(c->SaveBookmark(Bookmark{"0123456789abcdef", "", "x.example", "", "", 0, false}).err);
  Settings s = c->GetSettings();
  s.Hotkeys.Whispers[1].Server = "0123456789abcdef";
  ASSERT_FALSE(c->UpdateSettings(s));
  EXPECT_EQ(c->GetSettings().Hotkeys.Whispers[1].Server, "0123456789abcdef");
  EXPECT_TRUE(em->Named("settings").empty());  // already normal
}

TEST_F(ClientTest, UpdateSettingsMarksStateAndAppliesHotkeys) {
  // The test shares ownership of the fake, so it can still count calls after the client has taken
  // it.
  auto hk = std::make_shared<FakeHotkeys>();
  Options o = options();
  o.NewHotkeys = [hk]() -> base::Result<ManagerPtr> { return ManagerPtr(hk); };
  auto c = make(std::move(o));
  auto bindingsCalls = [&] {
    std::lock_guard lk(hk->mu_);
    return hk->bindings.size();
  };
  // Loading hands the bindings over once, and the steps count from there.
  ASSERT_EQ(bindingsCalls(), 1u);

  // The steps run on one client and build on each other: "whisper renamed" needs the list entry
  // that the step before it added, so their order matters.
  struct Step {
    const char* name;
    std::function<void(Settings&)> change;
    // Raised by the transmit mode and the user entries, but not by a purely local choice such as
    // the theme.
    bool revRaised;
    // True if the bindings must be applied again. A whisper's name is not part of that comparison,
    // so renaming one applies nothing.
    bool hotkeys;
  } steps[] = {
      {"nothing", [](Settings&) {}, false, false},
      {"transmit mode", [](Settings& s) { s.Audio.TransmitMode = "ptt"; }, true, false},
      {"users", [](Settings& s) { s.Users["x"] = UserPrefs{0.5f, false, ""}; }, true, false},
      {"theme", [](Settings& s) { s.UI.Theme = "light"; }, false, false},
      {"whisper name only", [](Settings& s) {
         s.Hotkeys.Whispers = {WhisperBinding{"w", "n", Binding{{5}}, "", {}, false, {}, false}};
       }, false, true},
      {"whisper renamed", [](Settings& s) { s.Hotkeys.Whispers[0].Name = "m"; }, false, false},
      {"ptt keys", [](Settings& s) { s.Hotkeys.PushToTalk = {Binding{{44}}}; }, false, true},
  };
  for (auto& st : steps) {
    SCOPED_TRACE(st.name);
    uint64_t rev = ClientPeer::Rev(*c);
    size_t calls = bindingsCalls();
    Settings s = c->GetSettings();
    st.change(s);
    ASSERT_FALSE(c->UpdateSettings(s));
    // Both directions are checked: a revision that rises when it should not fails the step too.
    EXPECT_EQ(ClientPeer::Rev(*c) > rev, st.revRaised);
    EXPECT_EQ(bindingsCalls() > calls, st.hotkeys);
  }
}

TEST_F(ClientTest, UnchangedSettingsAreNotSaved) {
  auto c = make();
  // Settings read from the client are already normal and equal to the stored ones, so there is
  // neither a save nor an event.
  ASSERT_FALSE(c->UpdateSettings(c->GetSettings()));
  EXPECT_EQ(ClientPeer::Config(*c).Dirty(), 0u);
  EXPECT_TRUE(em->Named("settings").empty());
}

TEST_F(ClientTest, PerUserPreferences) {
  auto c = make();
  EXPECT_TRUE(base::Is(c->SetUserVolume("", 1), kErrInvalidUID));
  // An uid of 65 characters is too long, and an empty one is refused as well.
  EXPECT_EQ(c->SetUserLocalMute(std::string(65, 'u'), true).Message(), "invalid uid");
  ASSERT_FALSE(c->SetUserVolume("u", 5));
  // The volume is limited to 2, so 5 is stored as 2.
  EXPECT_EQ(c->GetSettings().Users.at("u").Volume, 2);
  ASSERT_FALSE(c->SetUserVolume("u", 1));
  EXPECT_EQ(c->GetSettings().Users.count("u"), 0u);  // back to the default entry
  ASSERT_FALSE(c->SetUserNote("n", "  note  "));
  EXPECT_EQ(c->GetSettings().Users.at("n").Note, "note");
  ASSERT_FALSE(c->SetUserNote("n", std::string(300, 'z')));
  EXPECT_EQ(c->GetSettings().Users.at("n").Note.size(), 256u);
  uint64_t rev = ClientPeer::Rev(*c);
  // The 300 characters are cut to the same 256 that are stored. The comparison comes after the
  // cut, so nothing counts as changed.
  ASSERT_FALSE(c->SetUserNote("n", std::string(300, 'z')));  // unchanged
  EXPECT_EQ(ClientPeer::Rev(*c), rev);
  c->PreviewUserVolume("n", 0.2f);  // no engine: nothing happens
  // The preview left the stored volume at its default of 1 instead of 0.2.
  EXPECT_EQ(c->GetSettings().Users.at("n").Volume, 1);
}

// Without a settings file there is no consent yet, and the status says so from the start. The
// first client ends before the file is written, so the second loads exactly this text.
TEST_F(ClientTest, AudioStatusFollowsConsentAtLoad) {
  {
    auto c = make();
    EXPECT_EQ(ClientPeer::AudioSt(*c), (AudioStatus{"consent", "", "", "", true}));
  }
  WriteText(dir.file("settings.json"), R"({"audio":{"micConsent":"granted"}})");
  auto c = make();
  EXPECT_EQ(ClientPeer::AudioSt(*c), AudioStatus{});
}

}  // namespace
}  // namespace voxharbor::core
