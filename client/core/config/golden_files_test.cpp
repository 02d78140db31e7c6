// Golden bytes of the configuration files as the client writes them, and
// the secrets that never reach the log.
#include <gtest/gtest.h>

#include "client/core/client_test_fixture.h"

namespace voxharbor::core {
namespace {

// A new client flushes its defaults, and the whole file is compared: key order, two-space indent
// and no newline after the last brace. A new setting or a changed default has to be entered here
// too.
TEST_F(ClientTest, GoldenSettingsFile) {
  auto c = make();
  ASSERT_FALSE(c->FlushSettings());
  const std::string want = R"({
  "nick": "Speaker",
  "audio": {
    "inputDevice": "",
    "outputDevice": "",
    "inputGainDb": 0,
    "outputVolume": 1,
    "effectsVolume": 0.5,
    "noiseSuppression": true,
    "agc": true,
    "highPass": true,
    "transmitMode": "vad",
    "vadThresholdDb": -50,
    "vadAuto": true,
    "vadHangover": 300000000,
    "pttRelease": 150000000,
    "frameMs": 10,
    "jitterMode": "auto",
    "playPttSound": false,
    "bitrate": 48000,
    "music": false,
    "micConsent": ""
  },
  "hotkeys": {
    "pushToTalk": [],
    "toggleMute": [],
    "toggleDeafen": [],
    "toggleAway": [],
    "whispers": []
  },
  "notifications": {
    "sounds": {
      "channel_switch": true,
      "connect": true,
      "deafen": true,
      "disconnect": true,
      "error": true,
      "mention": true,
      "message": true,
      "mute": true,
      "poke": true,
      "undeafen": true,
      "unmute": true,
      "user_join": true,
      "user_leave": true,
      "whisper": true
    },
    "desktop": true,
    "desktopOnlyIdle": true,
    "showJoinLeave": true
  },
  "ui": {
    "theme": "dark",
    "accent": "#3ddc97",
    "fontScale": 1,
    "compact": false,
    "language": "",
    "clock24h": true,
    "minimizeToTray": true,
    "startMinimized": false,
    "chatWidth": 0
  },
  "users": {},
  "screen": {
    "preset": "auto",
    "fps": 0,
    "kbps": 0,
    "cursor": true,
    "layout": "grid",
    "order": [],
    "notify": true
  }
})";
  EXPECT_EQ(ReadText(dir.file("settings.json")), want);
  // Readable and writable by the owner alone.
  EXPECT_EQ(ModeOf(dir.file("settings.json")), 0600u);

  // A file written by us reads back to the same settings.
  c.reset();
  // The first client is gone before the second opens the same folder, so the settings compared
  // below can only have come from the file.
  auto again = make();
  EXPECT_EQ(again->GetSettings(), DefaultSettings());
}

TEST_F(ClientTest, GoldenSettingsWithEntries) {
  auto c = make();
  Settings s = c->GetSettings();
  s.Hotkeys.PushToTalk = {Binding{{44, 225}}};
  // The default file above has no "screenStop" key at all, while the other hotkey lists appear
  // there as []. Once set, the key is written after "whispers".
  s.Hotkeys.ScreenStop = std::vector<Binding>{Binding{{41}}};
  s.Users["u<1>"] = UserPrefs{0.5f, true, "a&b"};
  ASSERT_FALSE(c->UpdateSettings(s));
  ASSERT_FALSE(c->FlushSettings());
  std::string text = ReadText(dir.file("settings.json"));
  // The fragments carry the indent and commas around them, so they fix the place and layout of an
  // entry without repeating the whole file.
  EXPECT_NE(text.find("    \"pushToTalk\": [\n      {\n        \"keys\": [\n          44,\n"
                      "          225\n        ]\n      }\n    ],"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    \"whispers\": [],\n    \"screenStop\": [\n      {\n        \"keys\": [\n"
                      "          41\n        ]\n      }\n    ]\n  },"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"users\": {\n    \"u\\u003c1\\u003e\": {\n      \"volume\": 0.5,\n"
                      "      \"muted\": true,\n      \"note\": \"a\\u0026b\"\n    }\n  },"),
            std::string::npos)
      << text;
}

TEST_F(ClientTest, GoldenBookmarksKnownHostsAndState) {
  auto c = make();
  // "home.example" is stored with port 9987, while "work.example:443" keeps its own. Empty nick
  // and password and channel 0 are left out of the file, but autoConnect is written even when
  // false. SaveBookmark has written the file by the time it returns, so no flush is needed.
  ASSERT_FALSE(c->SaveBookmark(Bookmark{"id1", "Home", "home.example", "", "", 0, true}).err);
  ASSERT_FALSE(c->SaveBookmark(Bookmark{"id2", "Work", "work.example:443", "me", "pw", 12, false}).err);
  EXPECT_EQ(ReadText(dir.file("bookmarks.json")), R"([
  {
    "id": "id1",
    "name": "Home",
    "address": "home.example:9987",
    "autoConnect": true
  },
  {
    "id": "id2",
    "name": "Work",
    "address": "work.example:443",
    "nick": "me",
    "password": "pw",
    "channel": 12,
    "autoConnect": false
  }
])");

  {
    std::lock_guard lk(ClientPeer::Mu(*c));
    // Set in the order b, a, but expected in the file as a, b: the output is sorted by address and
    // does not depend on the order of insertion.
    ClientPeer::Config(*c).SetPinLocked("b:1", std::string(64, 'b'));
    ClientPeer::Config(*c).SetPinLocked("a:1", std::string(64, 'a'));
  }
  ASSERT_FALSE(ClientPeer::Config(*c).SaveNow(kSaveKnownHosts));
  EXPECT_EQ(ReadText(dir.file("known_hosts.json")),
            "{\n  \"a:1\": \"" + std::string(64, 'a') + "\",\n  \"b:1\": \"" +
                std::string(64, 'b') + "\"\n}");

  // With nothing stored yet, "lastChannels" is still written as an empty object, while "servers"
  // is left out.
  ASSERT_FALSE(ClientPeer::Config(*c).SaveNow(kSaveState));
  EXPECT_EQ(ReadText(dir.file("state.json")), "{\n  \"lastChannels\": {}\n}");
  {
    std::lock_guard lk(ClientPeer::Mu(*c));
    ClientPeer::Config(*c).SetLastChannelLocked("a:1", 5);
    // The reference points into the component's own state, so it is used only while the mutex is
    // held.
    ServerState& s = ClientPeer::Config(*c).ServerStateLocked("a:1");
    s.DmSeen = 9;
    s.OpenDms = {SavedDM{"u1", "Ann"}, SavedDM{"u2", ""}};
    s.DmUnread = {{"u1", 2}};
    // Merely asking for the state of "b:1" creates an entry, which the file shows as an empty
    // object.
    ClientPeer::Config(*c).ServerStateLocked("b:1");
  }
  ASSERT_FALSE(ClientPeer::Config(*c).SaveNow(kSaveState));
  // Zero or empty members are omitted inside a server too: "u2" has no nick, so only its uid is
  // written.
  EXPECT_EQ(ReadText(dir.file("state.json")), R"({
  "lastChannels": {
    "a:1": 5
  },
  "servers": {
    "a:1": {
      "dmSeen": 9,
      "openDms": [
        {
          "uid": "u1",
          "nick": "Ann"
        },
        {
          "uid": "u2"
        }
      ],
      "dmUnread": {
        "u1": 2
      }
    },
    "b:1": {}
  }
})");
  c.reset();
  auto again = make();
  // Reads the same folder back through a new client: the channel, both open conversations and both
  // pins survive.
  EXPECT_EQ(ClientPeer::Config(*again).LastChannels(), (std::map<std::string, uint64_t>{{"a:1", 5}}));
  EXPECT_EQ(ClientPeer::Config(*again).ServerStates().at("a:1").OpenDms.size(), 2u);
  EXPECT_EQ(ClientPeer::Config(*again).Known().size(), 2u);
}

TEST_F(ClientTest, SecretsStayOutOfTheLog) {
  // Both files are broken while holding a secret: the bookmarks stop in the middle of an object,
  // and the seed is too short for the 32 bytes a key needs. A parser message that quoted its input
  // would leak them.
  WriteText(dir.file("bookmarks.json"), R"([{"id":"a","password":"hunter2-secret",)");
  WriteText(dir.file("identity.json"), R"({"version":1,"seed":"c2VjcmV0LXNlZWQ="})");
  auto c = make();
  for (const auto& line : logs->Lines()) {
    // Only the start of each secret is searched for, so a shortened quotation is caught as well.
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("c2VjcmV0"), std::string::npos) << line;
  }
  // Notices reach the user by a separate path from the log, so their bodies are checked too.
  for (const auto& n : ClientPeer::Notes(*c)) {
    EXPECT_EQ(n.Body.find("hunter2"), std::string::npos);
    EXPECT_EQ(n.Body.find("c2VjcmV0"), std::string::npos);
  }
}

}  // namespace
}  // namespace voxharbor::core
