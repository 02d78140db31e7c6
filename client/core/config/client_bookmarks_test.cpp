// Bookmarks through the client: cleaning, the one auto-connect entry and
// write failures.
#include <gtest/gtest.h>

#include "client/core/client_test_fixture.h"
#include "client/signal/address.h"

namespace voxharbor::core {
namespace {

TEST_F(ClientTest, SaveBookmarkCleansAndStores) {
  auto c = make();
  // Covers the cleaning in one go: the address loses its spaces, scheme, capitals and trailing
  // slash and gains a port, the empty name falls back to that address, and 300 password characters
  // are cut to 256.
  SavedBookmark r = c->SaveBookmark(Bookmark{"", "", " WSS://Host1/ ", "\tnick\n", std::string(300, 'p'), 3, false});
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.bookmark.Address, "host1:9987");
  EXPECT_EQ(r.bookmark.Name, "host1:9987");
  EXPECT_EQ(r.bookmark.Nick, "nick");
  EXPECT_EQ(r.bookmark.Password, std::string(256, 'p'));
  EXPECT_EQ(r.bookmark.Id.size(), 16u);
  EXPECT_EQ(r.bookmark.Channel, 3u);
  // Compares whole bookmarks, so the stored entry must match the returned one, generated id
  // included.
  EXPECT_EQ(c->GetBookmarks(), std::vector<Bookmark>{r.bookmark});
  EXPECT_TRUE(Exists(dir.file("bookmarks.json")));
  EXPECT_EQ(ModeOf(dir.file("bookmarks.json")), 0600u);

  SavedBookmark bad = c->SaveBookmark(Bookmark{"x", "n", "ws://host", "", "", 0, false});
  EXPECT_TRUE(base::Is(bad.err, signal::ErrInvalidAddress));
  EXPECT_EQ(bad.bookmark.Address, "ws://host");
  EXPECT_EQ(c->GetBookmarks().size(), 1u);
}

TEST_F(ClientTest, BookmarkAutoConnectAndReplace) {
  auto c = make();
  auto a = c->SaveBookmark(Bookmark{"a", "A", "a.example", "", "", 0, true}).bookmark;
  auto b = c->SaveBookmark(Bookmark{"b", "B", "b.example", "", "", 0, false}).bookmark;
  // Saving under an existing id replaces that entry in place. The flag moves to the bookmark saved
  // last, unlike KeepFirstAutoConnect, where the first one wins.
  auto b2 = c->SaveBookmark(Bookmark{"b", "B2", "b.example", "", "", 0, true}).bookmark;
  auto list = c->GetBookmarks();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Id, "a");
  EXPECT_FALSE(list[0].AutoConnect);
  EXPECT_EQ(list[1].Name, "B2");
  EXPECT_TRUE(list[1].AutoConnect);

  EXPECT_TRUE(base::Is(c->DeleteBookmark("zz"), kErrBookmarkNotFound));
  EXPECT_EQ(c->DeleteBookmark("zz").Message(), "bookmark not found");
  ASSERT_FALSE(c->DeleteBookmark("a"));
  EXPECT_EQ(c->GetBookmarks().size(), 1u);
  (void)a;
  (void)b;
  (void)b2;
}

TEST_F(ClientTest, BookmarkWriteFailureIsReturnedWithoutNotice) {
  auto c = make();
  // Set after the client is built, so only the saves that follow hit EIO at the write step.
  failWrite = true;
  SavedBookmark r = c->SaveBookmark(Bookmark{"a", "A", "a.example", "", "", 0, false});
  ASSERT_TRUE(r.err);
  // rfind from position 0 is a prefix check; save() puts the file name in front of the error.
  EXPECT_EQ(r.err.Message().rfind("bookmarks.json: write ", 0), 0u) << r.err.Message();
  EXPECT_EQ(c->GetBookmarks().size(), 1u);  // kept in memory
  // save() clears the dirty bit before writing and sets it again on failure, so a later save
  // retries.
  EXPECT_EQ(ClientPeer::Config(*c).Dirty(), kSaveBookmarks);
  clock.Advance(1s);
  EXPECT_TRUE(notices().empty());
}

TEST_F(ClientTest, BookmarksLoadWithOneAutoConnectAndAnyKeyCase) {
  // Written before make(), because the file is read while the client starts. Both entries ask for
  // auto-connect, and loading clears the second.
  WriteText(dir.file("bookmarks.json"),
            R"([{"ID":"a","Name":"A","ADDRESS":"a:1","AutoConnect":true,"password":"pw"},
                {"id":"b","name":"B","address":"b:1","autoConnect":true}])");
  auto c = make();
  auto list = c->GetBookmarks();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Address, "a:1");
  EXPECT_EQ(list[0].Password, "pw");
  EXPECT_TRUE(list[0].AutoConnect);
  EXPECT_FALSE(list[1].AutoConnect);
}

}  // namespace
}  // namespace voxharbor::core
