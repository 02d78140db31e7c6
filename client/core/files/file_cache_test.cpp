/*
 * Exercises the file cache through its public calls: eviction by total bytes in order of use, the
 * size limit for one file, replacement by key, and the Begin/End pairing that gives a key one
 * owner while others wait.
 */
#include "client/core/files/file_cache.h"

#include <gtest/gtest.h>

#include <thread>

namespace voxharbor::core {
namespace {

CachedFilePtr file(const std::string& key, std::size_t size) {
  auto f = std::make_shared<CachedFile>();
  f->key = key;
  f->data.assign(size, 'x');
  return f;
}

constexpr std::size_t kMiB = 1u << 20;

TEST(FileCache, EvictsLeastRecentlyUsedUntilWithinBudget) {
  FileCache c;
  for (int i = 0; i < 4; ++i) c.Put(file("s/" + std::to_string(i), 16 * kMiB));
  EXPECT_EQ(c.Size(), 64 * kMiB);
  ASSERT_TRUE(c.Get("s/0"));  // now the most recently used
  c.Put(file("s/new", 10 * kMiB));
  // 74 MiB: the least recently used file (s/1) goes; 58 MiB stay.
  EXPECT_FALSE(c.Get("s/1"));
  EXPECT_TRUE(c.Get("s/0"));
  EXPECT_TRUE(c.Get("s/2"));
  EXPECT_TRUE(c.Get("s/new"));
  EXPECT_EQ(c.Size(), 58 * kMiB);
  EXPECT_LE(c.Size(), kFileCacheBudget);
}

TEST(FileCache, KeepsFilesUpTo16MiBAndReplacesByKey) {
  FileCache c;
  // One byte over the limit: the file is not stored.
  c.Put(file("a", kMaxCachedFile + 1));
  EXPECT_FALSE(c.Get("a"));
  c.Put(file("a", kMaxCachedFile));
  ASSERT_TRUE(c.Get("a"));
  c.Put(file("a", 10));
  // The total counts only the new file, not kMaxCachedFile + 10.
  EXPECT_EQ(c.Size(), 10u);
  EXPECT_EQ(c.Len(), 1u);
  EXPECT_EQ(c.Get("a")->data.size(), 10u);
  c.Put(nullptr);
  EXPECT_EQ(c.Len(), 1u);
}

TEST(FileCache, BeginMakesOneOwnerAndEndWakesTheWaiters) {
  FileCache c;
  auto [none, owner] = c.Begin("k");
  EXPECT_TRUE(owner);
  EXPECT_FALSE(none);
  auto [wait, second] = c.Begin("k");
  ASSERT_FALSE(second);
  ASSERT_TRUE(wait);
  EXPECT_FALSE(wait->IsClosed());
  // End runs on a second thread while this one waits; the 5 s limit turns a missed wake into a
  // failure instead of a hang.
  std::thread t([&] { c.End("k"); });
  EXPECT_TRUE(wait->WaitFor(std::chrono::seconds(5)));
  t.join();
  // The key is free again; End of an unknown key does nothing.
  EXPECT_TRUE(c.Begin("k").second);
  // The Begin inside the check above took the key again, so it needs its own End.
  c.End("k");
  c.End("unknown");
}

}  // namespace
}  // namespace voxharbor::core
