// FileCache: the client's in-memory cache of files fetched from servers'
// file endpoints, least recently used out first, with a table of fetches
// in flight so that concurrent requests for one file share one fetch.
//
//   core::FileCache cache;                         // 64 MiB budget
//   if (auto f = cache.Get(key)) return f;         // key: address + "/" + id
//   auto [wait, owner] = cache.Begin(key);
//   if (!owner) { wait->Wait(); ... Get again ... }
//   cache.Put(file);                               // files over 16 MiB are not kept
//   cache.End(key);                                // wakes the waiters
//
// Thread-safe; its lock is a leaf lock held only for map and list work.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/sync.h"

namespace voxharbor::core {

inline constexpr std::size_t kFileCacheBudget = 64u << 20;  // bytes of all cached files
inline constexpr std::size_t kMaxCachedFile = 16u << 20;    // largest file kept

// CachedFile: one fetched file; read-only once made. For a file too big to
// cache, data holds its first kMaxCachedFile + 1 bytes.
struct CachedFile {
  std::string key;
  std::string data;
  std::string ctype;    // the Content-Type to serve
  bool inlineOK = false;  // the web view may show it in place
  std::string name;     // from the server's Content-Disposition, may be empty
};
using CachedFilePtr = std::shared_ptr<const CachedFile>;

class FileCache {
 public:
  explicit FileCache(std::size_t budget = kFileCacheBudget) : max_(budget) {}

  // Get: the file under key (now the most recently used), or null.
  CachedFilePtr Get(const std::string& key);
  // Put keeps a file of at most kMaxCachedFile bytes, replacing one with
  // the same key, and drops the least recently used files until the total
  // is within the budget.
  void Put(CachedFilePtr file);
  // Begin: (null, true) when the caller now owns the fetch of key, else
  // (the signal closed when the owner's fetch ends, false).
  std::pair<std::shared_ptr<base::Signal>, bool> Begin(const std::string& key);
  // End closes and forgets the signal of key's fetch.
  void End(const std::string& key);

  std::size_t Size() const;
  std::size_t Len() const;

 private:
  const std::size_t max_;
  mutable std::mutex mu_;
  std::size_t size_ = 0;
  std::list<CachedFilePtr> ll_;  // most recently used first
  std::map<std::string, std::list<CachedFilePtr>::iterator> items_;
  std::map<std::string, std::shared_ptr<base::Signal>> inflight_;
};

}  // namespace voxharbor::core
