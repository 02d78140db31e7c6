// Files: the client's side of the server's file endpoint: the file token,
// uploads, name lookups, downloads with a stall guard, the files the web
// view shows through "/srvfile/" (served from the shared file cache), and
// the own avatar (made into a PNG, uploaded, announced with "self.update").
//
//   core::Files files({&mu, &host, stall, log});            // made by Client
//   auto att = files.UploadFile("cat.png", bytes);          // Attachment
//   auto got = files.DownloadFile(id, size, [&](std::string_view b) { return write(fd, b); });
//   files.ServeFile(writer, request);                       // the web view's request
//   files.SetAvatar("me.jpg", picture);
//
// It owns the file cache and the fetch slots; it needs of the rest of the
// core only FilesHost (files_host.h): the current session and link, the
// server view and the state mark.
//
// Locks: the operations run on the caller's thread (binding threads of the
// user interface, the web view's request threads) and must be called
// without the client lock (Options::mu); they take it only briefly, to read
// the upload limit and to record the own avatar, and never while they ask
// the server. Transfers of one link share its file token (Link::tokenMu).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "client/core/files/fetch_slots.h"
#include "client/core/files/file_cache.h"
#include "client/core/files/file_http.h"
#include "client/core/files/file_serve.h"
#include "client/core/files/files_host.h"
#include "client/core/session/session.h"
#include "proto/messages.h"

namespace voxharbor::core {

// Errors of the file operations.
extern const base::Error kErrEmptyFileToken;    // "server returned an empty file token"
extern const base::Error kErrEmptyFile;         // "empty file"
extern const base::Error kErrBadUploadReply;    // "upload: invalid server response"

// Limits and times of the file operations.
inline constexpr base::Duration kTokenReuseMargin = std::chrono::seconds(60);
inline constexpr base::Duration kUploadTime = std::chrono::seconds(120);
inline constexpr base::Duration kNameLookupTime = std::chrono::seconds(60);
inline constexpr base::Duration kServeTime = std::chrono::seconds(60);
inline constexpr int64_t kDefaultDownloadMax = int64_t{4} << 30;  // 4 GiB
inline constexpr int64_t kMaxFetched = int64_t{64} << 20;  // largest announced length fetched
inline constexpr int64_t kMaxServed = int64_t{64} << 20;   // largest file served
inline constexpr int64_t kMaxAvatarServed = int64_t{2} << 20;
inline constexpr std::size_t kHeldBeforeStreaming = kMaxCachedFile + 1;
// kMaxRemoteFetches: fetches for the web view that run at once. Each holds
// a connection and up to kHeldBeforeStreaming bytes; a server that trickles
// many files would otherwise multiply both. A page seldom shows more new
// pictures at once than these fetch in a moment.
inline constexpr int kMaxRemoteFetches = 8;

// DownloadWriter takes the next bytes of a download; an error ends it.
using DownloadWriter = std::function<base::Error(std::string_view)>;

// DownloadResult: the bytes written and the error that ended the
// download, if any.
struct DownloadResult {
  int64_t written = 0;
  base::Error err;
};

// FetchedFile: the result of fetching for the web view: a complete file,
// or the first kHeldBeforeStreaming bytes with the open response that
// continues after them (a file too big to cache).
struct FetchedFile {
  CachedFilePtr file;
  ResponsePtr rest;
  FetchSlots::Slot slot;  // the fetch's place, held while the rest streams
};

class Files {
 public:
  struct Options {
    std::mutex* mu = nullptr;  // the client lock
    FilesHost* host = nullptr;
    base::Duration stall = std::chrono::seconds(60);  // download without data
    base::Logger log;
  };

  explicit Files(Options o) : o_(std::move(o)) {}

  // UploadFile uploads data under the cleaned name with its sniffed type.
  // "not connected"; Error{"forbidden"} when the server takes no uploads;
  // kErrEmptyFile; Error{"invalid", "file too large (max N bytes)"}; the
  // token's error; "upload: ..." transport errors; the server's Error or
  // "file server: <reason>"; kErrBadUploadReply.
  base::Result<proto::Attachment> UploadFile(std::string_view name, std::string_view data);

  // FileName: the server's name for a file ("" when it gives none), from
  // the cache when the file is there. kErrFileNotFound for an invalid id.
  base::Result<std::string> FileName(const std::string& id);

  // DownloadFile streams a file into write, at most max bytes (below 1:
  // 4 GiB). kErrFileTooBig when the file is announced or turns out larger;
  // "download: no data for 1m0s: download stalled: ..." when the server
  // sends nothing for the stall time.
  DownloadResult DownloadFile(const std::string& id, int64_t max, const DownloadWriter& write);

  // ServeFile answers one "/srvfile/<id>[?avatar]" request of the web view
  // (see file_serve.h for the answers). At most kMaxRemoteFetches fetch
  // from the server at once; the others wait under the request's context.
  void ServeFile(FileResponseWriter& w, const FileRequest& r);

  // SetAvatar turns a picture into the 128x128 PNG avatar, uploads it and
  // announces it; ClearAvatar removes the avatar. kErrNotImage,
  // kErrImageTooLarge (avatar_image.h), the upload's and the server's
  // errors, kErrNotConnected; name only appears in the log (avatar.cpp).
  base::Error SetAvatar(std::string_view name, std::string_view data);
  base::Error ClearAvatar();

  // The parts below are the building blocks, open for tests.
  base::Result<std::string> FileToken(const SessionPtr& s, const LinkPtr& l, bool force);
  base::Result<ResponsePtr> OpenRemoteFile(const base::ContextPtr& ctx, const SessionPtr& s,
                                           const LinkPtr& l, const std::string& method,
                                           const std::string& id);
  base::Result<FetchedFile> GetFile(const base::ContextPtr& ctx, const SessionPtr& s,
                                    const LinkPtr& l, const std::string& id);
  FileCache& Cache() { return cache_; }
  // Fetches: remote GETs made for the web view so far.
  int64_t Fetches() const { return fetches_.load(); }

 private:
  // setAvatarID announces id as the own avatar (empty: none) and, while
  // the session and its link are still current, puts it into the view.
  base::Error setAvatarID(const std::string& id);
  // maxUpload: the server's maxUploadBytes, read under the client lock.
  int64_t maxUpload() const;

  Options o_;
  FileCache cache_;
  FetchSlots slots_{kMaxRemoteFetches};
  std::atomic<int64_t> fetches_{0};
};

}  // namespace voxharbor::core
