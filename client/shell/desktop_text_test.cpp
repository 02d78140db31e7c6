/*
 * Checks the notification texts, the markup escaping and the choice of language, mostly through
 * tables whose rows give the inputs and the exact strings expected. One helper builds the notices
 * and also fills in a title and body of their own, so a row shows whether a text came from the
 * code or from the notice itself. The language rows set the environment before each call, since
 * the last choice is read from there.
 */
#include "client/shell/desktop_text.h"

#include <gtest/gtest.h>

#include "client/shell/shell_test_util.h"

namespace voxharbor::shell {
namespace {

core::Notification notice(std::string code, std::map<std::string, std::string> params) {
  core::Notification n;
  n.Code = std::move(code);
  n.Params = std::move(params);
  n.Title = "own title";
  n.Body = "own body";
  return n;
}

TEST(DesktopText, Table) {
  struct Row {
    const char* lang;
    core::Notification n;
    const char* title;
    const char* body;
  };
  // For "dm" the count picks the wording: "3" gives "3 messages from Ann", while "1" and a missing
  // count both give "Message from Ann". For "kicked", by and reason join to "von Mod: spam", and
  // either may be absent. The nick "{nick}" must come out as it is and not be taken for a
  // placeholder.
  const Row rows[] = {
      {"en", notice("dm", {{"nick", "Ann"}, {"count", "3"}, {"preview", "hi"}}), "3 messages from Ann", "hi"},
      {"en", notice("dm", {{"nick", "Ann"}, {"count", "1"}, {"preview", "hi"}}), "Message from Ann", "hi"},
      {"en", notice("dm", {{"nick", "Ann"}, {"preview", "hi"}}), "Message from Ann", "hi"},
      {"de", notice("dm", {{"nick", "Ann"}, {"count", "2"}}), "2 Nachrichten von Ann", ""},
      {"en", notice("poke", {{"nick", "Bo"}, {"message", "wake"}}), "Bo poked you", "wake"},
      {"de", notice("mention", {{"nick", "Bo"}, {"preview", "@you"}}), "Bo hat dich erwähnt", "@you"},
      {"de", notice("kicked", {{"by", "Mod"}, {"reason", "spam"}}), "Du wurdest vom Server gekickt", "von Mod: spam"},
      {"de", notice("kicked", {{"reason", "spam"}}), "Du wurdest vom Server gekickt", "spam"},
      {"de", notice("kicked", {}), "Du wurdest vom Server gekickt", ""},
      {"en", notice("banned", {{"by", "Mod"}}), "You were banned from the server", "by Mod"},
      {"en", notice("replaced", {}),
       "Your identity connected again from another place; this session was closed", ""},
      {"fr", notice("poke", {{"nick", "{nick}"}}), "{nick} poked you", ""},  // no French: English
      {"en", notice("notice", {}), "own title", "own body"},
  };
  for (const Row& r : rows) {
    auto [title, body] = DesktopText(r.lang, r.n);
    EXPECT_EQ(title, r.title) << r.n.Code;
    EXPECT_EQ(body, r.body) << r.n.Code;
  }
  for (const char* code : {"dm", "poke", "banned", "kicked", "mention", "replaced"}) {
    EXPECT_TRUE(IsDesktopCode(code)) << code;
  }
  for (const char* code : {"notice", "cert_changed", "settings_load", ""}) {
    EXPECT_FALSE(IsDesktopCode(code)) << code;
  }
}

TEST(DesktopText, EscapesOnlyThreeCharacters) {
  EXPECT_EQ(HtmlEscape("<b>&\"'"), "&lt;b&gt;&amp;\"'");
  // An ampersand that already begins an entity is escaped again, so text must pass through
  // HtmlEscape exactly once.
  EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");
}

TEST(DesktopText, Languages) {
  struct Row {
    std::optional<std::string> all, messages, lang;
    const char* settings;
    const char* page;
    const char* want;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, std::nullopt, "", "de", "de"},
      {"C", "", "de_DE.UTF-8", "", "", "de"},
      {"C", "", "fr_FR.UTF-8", "", "", "en"},
      {"POSIX", std::nullopt, "DE_AT", "", "", "de"},
      {"fr_FR", std::nullopt, std::nullopt, "de", "en", "de"},  // settings first
      {"de_DE", std::nullopt, std::nullopt, "", "en", "en"},    // then the page
      {std::nullopt, std::nullopt, std::nullopt, "", "", "en"},
  };
  for (const Row& r : rows) {
    // All three variables are given for each row, also where the row has no value, because the
    // language of the machine running the test could otherwise decide rows such as the last one.
    testing::ScopedEnv env;
    env.set("LC_ALL", r.all);
    env.set("LC_MESSAGES", r.messages);
    env.set("LANG", r.lang);
    EXPECT_EQ(NotifyLanguage(r.settings, r.page), r.want)
        << r.all.value_or("-") << " " << r.lang.value_or("-") << " " << r.settings << " " << r.page;
  }
}

}  // namespace
}  // namespace voxharbor::shell
