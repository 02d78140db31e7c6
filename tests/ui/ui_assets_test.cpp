// The embedded web UI: every page file is in the resource bundle under
// /voxharbor/ui, and the page's own references point at files that exist.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

std::string lookup(const std::string& path, bool* found) {
  GError* err = nullptr;
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &err);
  *found = bytes != nullptr;
  if (!bytes) {
    g_clear_error(&err);
    return {};
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data, size);
  g_bytes_unref(bytes);
  return out;
}

TEST(UiAssets, PageFilesAreEmbedded) {
  for (const char* p : {"/voxharbor/ui/index.html", "/voxharbor/ui/theme-init.js", "/voxharbor/ui/favicon.svg"}) {
    bool found = false;
    std::string body = lookup(p, &found);
    EXPECT_TRUE(found) << p;
    EXPECT_FALSE(body.empty()) << p;
  }
}

TEST(UiAssets, IndexReferencesExistingAssetsAndNoInlineScript) {
  bool found = false;
  const std::string index = lookup("/voxharbor/ui/index.html", &found);
  ASSERT_TRUE(found);
  EXPECT_NE(index.find("<title>voxharbor</title>"), std::string::npos);
  EXPECT_NE(index.find("src=\"/theme-init.js\""), std::string::npos);
  EXPECT_NE(index.find("id=\"root\""), std::string::npos);

  const std::regex ref(R"re((?:src|href)="(/assets/[^"]+)")re");
  int refs = 0;
  for (auto it = std::sregex_iterator(index.begin(), index.end(), ref); it != std::sregex_iterator(); ++it) {
    bool ok = false;
    lookup("/voxharbor/ui" + (*it)[1].str(), &ok);
    EXPECT_TRUE(ok) << (*it)[1].str();
    ++refs;
  }
  EXPECT_GE(refs, 2) << "the module script and its style sheet";

  // The security policy allows no inline script: every <script> has a src.
  const std::regex inlineScript(R"(<script(?![^>]*\bsrc=)[^>]*>)");
  EXPECT_FALSE(std::regex_search(index, inlineScript));
}

// The hooks the page tests read (the tree's render counter) exist only in the
// page tests' own build; the program ships without them.
TEST(UiAssets, ShippedScriptsCarryNoTestHooks) {
  GError* err = nullptr;
  char** names = g_resources_enumerate_children("/voxharbor/ui/assets/", G_RESOURCE_LOOKUP_FLAGS_NONE, &err);
  ASSERT_NE(names, nullptr) << (err ? err->message : "");
  int scripts = 0;
  for (char** n = names; *n; ++n) {
    const std::string name = *n;
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".js") != 0) continue;
    bool found = false;
    const std::string body = lookup("/voxharbor/ui/assets/" + name, &found);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(body.find("__vhRenderCounts"), std::string::npos) << name;
    ++scripts;
  }
  g_strfreev(names);
  EXPECT_GE(scripts, 2) << "the main script and the lazily loaded views";
}

TEST(UiAssets, MissingFileIsNotFound) {
  bool found = true;
  lookup("/voxharbor/ui/no-such-file.js", &found);
  EXPECT_FALSE(found);
}

}  // namespace
