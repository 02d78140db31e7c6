/*
 * Runs the application service against a real core client and shell, sending nearly every request
 * as JSON text through DispatchText, so argument decoding, the operation table and error
 * marshaling are tested together. The fixture builds a fresh shell, client and service for each
 * test, with the configuration in a scratch directory. Tests then compare the "ok" or "err" member
 * of the reply, and in places look at the client or shell directly to confirm that a call took
 * effect.
 */
#include "client/shell/app_service.h"

#include <gtest/gtest.h>

#include "client/core/client.h"
#include "client/shell/bridge.h"
#include "client/shell/shell.h"
#include "client/shell/shell_test_util.h"
#include "client/shell/ui_error.h"

namespace voxharbor::shell {
namespace {

using base::json::Json;

// Owns the client through client_, while the shell gets only a raw pointer to it. That fixes the
// order: the client is set before the service is used, and the shell is shut down before the
// client is destroyed.
class AppServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = Shell::New(base::Logger());
    // The check reads tray_ whenever it is called, so a test can flip the member midway and see
    // the next reply change.
    shell_->SetTrayCheck([this] { return tray_; });
    core::Options o;
    o.ConfigDir = dir_.path();
    o.Version = "0.2.0";
    auto c = core::Client::New(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().Message();
    client_ = std::move(*c);
    shell_->SetCore(client_.get());
    svc_ = std::make_shared<AppService>(shell_);
  }
  void TearDown() override {
    shell_->Shutdown();
    client_.reset();
  }

  // call runs an operation through the bridge's text form and returns the
  // reply object.
  Json call(const std::string& op, Json args = Json::array()) {
    Json msg = {{"op", op}, {"args", args}};
    std::string reply = DispatchText(*svc_, base::json::Dump(msg), base::Logger());
    Json out;
    // Parse returns an error value, so false here means the reply was valid JSON.
    EXPECT_FALSE(base::json::Parse(reply, out)) << reply;
    return out;
  }
  // Expects the operation to fail and returns its error object. An unexpected success is recorded
  // as a test failure and yields a null value, so the caller's comparison can still run.
  Json err(const std::string& op, Json args = Json::array()) {
    Json r = call(op, args);
    EXPECT_TRUE(r.contains("err")) << op << " " << r.dump();
    return r.contains("err") ? r["err"] : Json();
  }

  testing::ScratchDir dir_;
  std::shared_ptr<Shell> shell_;
  std::unique_ptr<core::Client> client_;
  std::shared_ptr<AppService> svc_;
  bool tray_ = true;
};

// Pins the size of the table, so adding or removing an operation needs a matching change here.
TEST_F(AppServiceTest, HasTheEightyFourOperations) {
  EXPECT_EQ(svc_->table().Size(), 84u);
}

TEST_F(AppServiceTest, ForwardsToTheCore) {
  Json s = call("GetSettings");
  ASSERT_TRUE(s.contains("ok"));
  EXPECT_EQ(s["ok"]["nick"], "Speaker");
  Json settings = s["ok"];
  settings["nick"] = "Ann";
  // An operation without a result still answers with an "ok" member, holding null, which lets the
  // page tell success from an error by the key alone.
  EXPECT_EQ(call("UpdateSettings", Json::array({settings})), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("GetSettings")["ok"]["nick"], "Ann");

  Json info = call("Info")["ok"];
  EXPECT_EQ(info["version"], "0.2.0");
  // The key is left out while the tray works and is true when it does not; it is not sent as
  // false.
  EXPECT_FALSE(info.contains("trayUnavailable"));
  tray_ = false;
  EXPECT_EQ(call("Info")["ok"]["trayUnavailable"], true);

  Json exported = call("ExportIdentity")["ok"];
  ASSERT_TRUE(exported.is_string());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(exported.get<std::string>().rfind("voxharbor-id1:", 0), 0u);
  EXPECT_EQ(err("ImportIdentity", Json::array({"nonsense"}))["code"], "error");

  EXPECT_EQ(call("HotkeyNames", Json::array({Json::array({4, 5, 6})}))["ok"],
            Json::array({"A", "B", "C"}));
  EXPECT_EQ(call("HotkeyNames", Json::array({Json::array()}))["ok"], Json::array());
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(call("FirewallStatus")["ok"].dump(),
            R"({"supported":false,"blockedByWindowsFirewall":false,"blockRules":[],"hasAllowRules":false})");
  EXPECT_EQ(call("GetState")["ok"]["conn"]["status"], "disconnected");
}

// The page sends the settings it shows; what it leaves out (the screen
// section, the screen-stop bindings) keeps its stored value.
TEST_F(AppServiceTest, UpdateSettingsKeepsWhatThePageLeavesOut) {
  // The values are stored through the client directly, so the page's partial update below is the
  // only step that could lose them.
  core::Settings s = client_->GetSettings();
  s.Screen.Preset = "1080p30";
  s.Hotkeys.ScreenStop = std::vector<core::Binding>{core::Binding{{41}}};
  ASSERT_FALSE(client_->UpdateSettings(s));
  EXPECT_EQ(call("UpdateSettings", Json::array({Json{{"nick", "Ann"}}})), Json({{"ok", nullptr}}));
  core::Settings got = client_->GetSettings();
  EXPECT_EQ(got.Nick, "Ann");
  EXPECT_EQ(got.Screen.Preset, "1080p30");
  EXPECT_EQ(got.Hotkeys.ScreenStop, std::vector<core::Binding>{core::Binding{{41}}});
  EXPECT_EQ(got.Notifications.Sounds, core::DefaultSettings().Notifications.Sounds);
}

// Wrong types, counts and ranges must all be refused before the operation runs. For UserInfo,
// 4294967296 is 2^32, one more than 32 unsigned bits can hold, and 1.5 must not be rounded to an
// integer. The last row passes an object where the argument list belongs.
TEST_F(AppServiceTest, StrictArguments) {
  struct Row {
    const char* op;
    Json args;
  };
  const Row rows[] = {
      {"UserInfo", Json::array({-1})},
      {"UserInfo", Json::array({1.5})},
      {"UserInfo", Json::array({4294967296ULL})},
      {"UserInfo", Json::array({"7"})},
      {"UserInfo", Json::array()},
      {"UserInfo", Json::array({1, 2})},
      {"UserInfo", Json::array({nullptr})},
      {"SetMuted", Json::array({"true"})},
      {"SetUserVolume", Json::array({"uid", "loud"})},
      {"UpdateSettings", Json::array({"settings"})},
      {"HotkeyNames", Json::array({Json::array({70000})})},
      {"GetSettings", Json::array({1})},
      {"GetSettings", Json::object()},
  };
  for (const Row& r : rows) {
    Json e = err(r.op, r.args);
    // The whole object is compared, so an extra field would fail too. The message names the
    // operation but not which argument was wrong.
    EXPECT_EQ(e, Json({{"code", "error"}, {"msg", std::string("bad arguments for ") + r.op}}))
        << r.op << " " << r.args.dump();
  }
  EXPECT_EQ(err("NoSuchOp")["msg"], "unknown operation NoSuchOp");
  std::string bad = DispatchText(*svc_, "not json", base::Logger());
  EXPECT_EQ(bad, R"({"err":{"code":"error","msg":"bad message"}})");
}

// Arguments here mostly decode, so the error comes from the operation itself. The two SetAvatar
// rows show the order of checks: text that is not base64 gives the general "error", while
// decodable bytes get as far as the picture check. SaveAttachment is given a blank name so that it
// fails at the name lookup, before a dialog could open.
TEST_F(AppServiceTest, UnbuiltBackEndsFailWithTheirCodes) {
  struct Row {
    const char* op;
    Json args;
    const char* code;
  };
  const Row rows[] = {
      {"Reconnect", Json::array(), "no_server"},
      {"UserInfo", Json::array({7}), "not_connected"},
      {"JoinChannel", Json::array({3, ""}), "not_connected"},
      {"SendChat", Json::array({Json{{"target", {{"kind", "server"}}}, {"text", "hi"}}}), "not_connected"},
      {"SendChat", Json::array({Json::object()}), "error"},  // no valid target
      {"LoadChatHistory", Json::array({Json{{"kind", "server"}}, 0}), "not_connected"},
      {"ReactChat", Json::array({4, "+1", true}), "not_connected"},
      {"SaveAttachment", Json::array({"f", " ", 10}), "not_connected"},
      {"UploadData", Json::array({"a.txt", "aGk="}), "not_connected"},
      {"ClearAvatar", Json::array(), "not_connected"},
      {"SetAvatar", Json::array({"a.png", "aGVsbG8="}), "image_invalid"},
      {"SetAvatar", Json::array({"a.png", "not base64!"}), "error"},
      {"ScreenShare", Json::array({Json::object()}), "screen_unsupported"},
      {"ScreenStop", Json::array({9}), "not_found"},
      {"CaptureHotkey", Json::array(), "hotkeys_unavailable"},
      {"FixFirewall", Json::array(), "not_supported"},
  };
  for (const Row& r : rows) EXPECT_EQ(err(r.op, r.args)["code"], r.code) << r.op;
  // Reading the cache is no failure without a connection; it gives an empty list.
  EXPECT_EQ(call("CachedChat", Json::array({Json::object()}))["ok"], Json::array());
}

TEST_F(AppServiceTest, OwnLogic) {
  EXPECT_EQ(err("OpenURL", Json::array({"mailto:a@b"}))["msg"],
            "only http and https links can be opened");
  EXPECT_EQ(err("OpenPrivacySettings", Json::array({"microphone"}))["msg"],
            "opening the microphone privacy settings is not supported on this system");
  // Of the 40 letters, 32 remain, followed by the three UTF-8 bytes of the ellipsis inside the
  // closing quote.
  std::string kind(40, 'k');
  EXPECT_EQ(err("OpenPrivacySettings", Json::array({kind}))["msg"],
            "privacy settings for \"" + std::string(32, 'k') +
                "\xE2\x80\xA6\" is not supported on this system");
  EXPECT_EQ(QuoteKind("a\"b\n"), "\"a\\\"b\\n\"");

  // " de-AT " is trimmed and reduced to its primary language "de". "fr" falls back to "en", while
  // an empty value stays empty instead of becoming a default.
  call("SetUILanguage", Json::array({" de-AT "}));
  EXPECT_EQ(shell_->PageLanguage(), "de");
  call("SetUILanguage", Json::array({"fr"}));
  EXPECT_EQ(shell_->PageLanguage(), "en");
  call("SetUILanguage", Json::array({""}));
  EXPECT_EQ(shell_->PageLanguage(), "");

  testing::ScopedEnv env;
  // Points the configuration directory into the scratch directory, so switching autostart on and
  // off does not touch the settings of the user running the tests.
  env.set("XDG_CONFIG_HOME", dir_.file("xdg"));
  EXPECT_EQ(call("Autostart")["ok"], false);
  EXPECT_EQ(call("SetAutostart", Json::array({true}))["ok"], nullptr);
  EXPECT_EQ(call("Autostart")["ok"], true);
  EXPECT_EQ(call("SetAutostart", Json::array({false}))["ok"], nullptr);
  EXPECT_EQ(call("Autostart")["ok"], false);
}

}  // namespace
}  // namespace voxharbor::shell
