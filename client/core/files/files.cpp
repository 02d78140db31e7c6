/*
 * Moves files between the client and the server: uploads, name lookups, downloads to a writer, and
 * fetches for the web view. HTTP requests carry a token kept on the link, and one 401 leads to a
 * second try with a fresh token. GetFile lets callers for the same file share a fetch through the
 * cache and limits parallel fetches by slots. A small file ends up in the cache, while a larger
 * one goes to ServeFile as its first bytes plus an open response.
 */
#include "client/core/files/files.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/timer.h"
#include "client/core/errors.h"
#include "client/core/files/file_name.h"
#include "client/core/files/file_response.h"
#include "client/core/session/server_times.h"
#include "client/core/session/view.h"

namespace voxharbor::core {

const base::Error kErrEmptyFileToken = base::NewError("server returned an empty file token");
const base::Error kErrEmptyFile = base::NewError("empty file");
// Given for a 2xx upload reply that does not parse or has no attachment ID.
const base::Error kErrBadUploadReply = base::NewError("upload: invalid server response");

namespace {

// kReadChunk: bytes taken from a download's body per read.
constexpr std::size_t kReadChunk = 64 * 1024;

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The id goes into the URL unescaped, so it has to pass ValidFileID first; FileName, DownloadFile
// and ServeFile check it before they get here.
std::string fileURL(const Session& s, const std::string& id) {
  return "https://" + s.address + "/api/files/" + id;
}

}  // namespace

// The link's mutex stays held during the request, so callers arriving together wait and then reuse
// the token just stored. With force the stored token is passed over, which is needed after the
// server has refused it.
base::Result<std::string> Files::FileToken(const SessionPtr& s, const LinkPtr& l, bool force) {
  std::lock_guard lk(l->tokenMu);
  if (!force && !l->token.Token.empty() && TokenReusable(l->token.ExpiresAt, nowMillis(), kTokenReuseMargin)) {
    return l->token.Token;
  }
  proto::FileToken t;
  if (base::Error err = l->conn->Request(s->ctx, proto::kTypeFileToken, &t); err) return err;
  if (t.Token.empty()) return kErrEmptyFileToken;
  l->token = t;
  return t.Token;
}

// The first round may use the stored token; a 401 closes that reply and the second round forces a
// new one. A second 401 is returned as a normal response, so callers still have to check the
// status.
base::Result<ResponsePtr> Files::OpenRemoteFile(const base::ContextPtr& ctx, const SessionPtr& s,
                                                const LinkPtr& l, const std::string& method,
                                                const std::string& id) {
  for (int round = 0; round < 2; ++round) {
    auto token = FileToken(s, l, round == 1);
    if (!token.ok()) return token.error();
    HTTPRequest req{method, fileURL(*s, id), {{"Authorization", "Bearer " + *token}}, {}};
    auto res = l->http->Do(ctx, req);
    if (!res.ok()) return res.error();
    if ((*res)->Status() == 401 && round == 0) {
      (*res)->Close();
      continue;
    }
    return res;
  }
  return base::NewError("file server: unreachable");  // the loop always returns
}

// Copies the limit under the mutex that viewLocked needs, so that no lock is held during the
// upload.
int64_t Files::maxUpload() const {
  std::lock_guard lk(*o_.mu);
  return o_.host->viewLocked().limits.MaxUploadBytes;
}

base::Result<proto::Attachment> Files::UploadFile(std::string_view rawName, std::string_view data) {
  auto [s, l] = o_.host->current();
  if (!l) return kErrNotConnected;
  const int64_t max = maxUpload();
  // A limit below 1 means uploads are off, so this comes before the size checks, which would
  // otherwise report the file as too large.
  if (max < 1) {
    return proto::NewError(std::string(proto::kCodeForbidden), "file uploads are disabled on this server");
  }
  if (data.empty()) return kErrEmptyFile;
  if (static_cast<int64_t>(data.size()) > max) {
    return proto::NewError(std::string(proto::kCodeInvalid),
                           "file too large (max " + std::to_string(max) + " bytes)");
  }
  const std::string name = SanitizeFilename(rawName);
  const std::string type = SniffContentType(name, data);
  // The time limit covers the HTTP exchanges; token requests run under
  // the session's context with the signaling request limit.
  auto [ctx, cancel] = base::WithTimeout(s->ctx, kUploadTime);
  for (int round = 0; round < 2; ++round) {
    auto token = FileToken(s, l, round == 1);
    if (!token.ok()) {
      cancel();
      return token.error();
    }
    HTTPRequest req{"POST",
                    "https://" + s->address + "/api/files",
                    {{"Authorization", "Bearer " + *token},
                     {"X-Filename", name},
                     {"Content-Type", type}},
                    data};
    auto res = l->http->Do(ctx, req);
    if (!res.ok()) {
      cancel();
      return base::Wrap("upload", res.error());
    }
    const int status = (*res)->Status();
    // The body is read before the status is judged, because an error reply may hold the server's
    // own error. If reading fails on such a reply, the reason phrase alone is used.
    auto body = ReadAtMost(**res, kMaxReplyBody);
    (*res)->Close();
    if (status == 401 && round == 0) continue;
    cancel();
    if (status < 200 || status > 299) return HTTPError(status, body.ok() ? *body : std::string());
    if (!body.ok()) return base::Wrap("upload", body.error());
    proto::Attachment att;
    if (base::json::Unmarshal(*body, att) || att.ID.empty()) return kErrBadUploadReply;
    return att;
  }
  cancel();
  return kErrBadUploadReply;  // not reached: the second round always returns
}

// A cached file answers without a request; otherwise a HEAD brings the headers alone. An empty
// name is a valid result: the server gave none that could be used.
base::Result<std::string> Files::FileName(const std::string& id) {
  if (!ValidFileID(id)) return kErrFileNotFound;
  auto [s, l] = o_.host->current();
  if (!l) return kErrNotConnected;
  if (CachedFilePtr f = cache_.Get(s->address + "/" + id)) return f->name;
  auto [ctx, cancel] = base::WithTimeout(s->ctx, kNameLookupTime);
  auto res = OpenRemoteFile(ctx, s, l, "HEAD", id);
  if (!res.ok()) {
    cancel();
    return res.error();
  }
  if (base::Error err = FileResponseError(**res); err) {
    cancel();
    return err;
  }
  std::string name = DispositionName((*res)->Header("Content-Disposition"));
  (*res)->Close();
  cancel();
  return name;
}

DownloadResult Files::DownloadFile(const std::string& id, int64_t max, const DownloadWriter& write) {
  if (!ValidFileID(id)) return {0, kErrFileNotFound};
  auto [s, l] = o_.host->current();
  if (!l) return {0, kErrNotConnected};
  if (max < 1) max = kDefaultDownloadMax;
  // A cached file goes to the writer in one call, and the size limit holds for it as well. If the
  // writer fails, 0 bytes are reported.
  if (CachedFilePtr f = cache_.Get(s->address + "/" + id)) {
    if (static_cast<int64_t>(f->data.size()) > max) return {0, kErrFileTooBig};
    base::Error err = write(f->data);
    return {err ? 0 : static_cast<int64_t>(f->data.size()), err};
  }

  auto [ctx, cancel] = base::WithCancel(s->ctx);
  // The timer callback shares ownership of the flag, so it stays valid even if the callback runs
  // while this function is returning.
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  // Runs from before the request is opened, so a server that never answers counts as stalled too.
  // The flag tells this cancel from an end of the session.
  base::Timer stall = base::AfterFunc(o_.stall, [stalled, cancel = cancel] {
    stalled->store(true);
    cancel();
  });
  ResponsePtr res;
  DownloadResult out;
  // The bindings go in by name: clang before 16 cannot capture them.
  [&, &ctx = ctx, &s = s, &l = l] {
    auto opened = OpenRemoteFile(ctx, s, l, "GET", id);
    if (!opened.ok()) {
      out.err = opened.error();
      return;
    }
    res = std::move(*opened);
    if (base::Error err = FileResponseError(*res); err) {
      out.err = err;
      return;
    }
    if (res->ContentLength() > max) {
      out.err = kErrFileTooBig;
      return;
    }
    std::string buf(kReadChunk, '\0');
    while (out.written < max) {
      // Never asks for more than the limit leaves: with max 100000 and a full first read of 65536,
      // the next asks for 34464.
      std::size_t want = static_cast<std::size_t>(std::min<int64_t>(kReadChunk, max - out.written));
      auto n = res->Read(buf.data(), want);
      if (!n.ok()) {
        out.err = base::Wrap("download", n.error());
        return;
      }
      // A read of 0 bytes is the end of the body, and the download is complete.
      if (*n == 0) return;
      stall.Reset(o_.stall);  // data came: the full stall time again
      if (base::Error err = write(std::string_view(buf.data(), *n)); err) {
        out.err = base::Wrap("download", err);
        return;
      }
      out.written += static_cast<int64_t>(*n);
    }
    // Exactly max bytes came: one more means the file is larger.
    char extra;
    // This byte is not passed to the writer. When it exists, max bytes have already been written,
    // so the caller holds a partial file along with the error.
    auto n = res->Read(&extra, 1);
    if (n.ok() && *n > 0) out.err = kErrFileTooBig;
  }();
  stall.Stop();
  if (res) res->Close();
  // The cancel makes the pending call fail with an error of its own, which is replaced here by the
  // stall error. A download that finished just as the timer fired stays a success.
  if (out.err && stalled->load()) {
    out.err = base::WrapText("download: no data for " + base::FormatDuration(o_.stall) + ": " +
                                 ErrDownloadStalled().Message(),
                             ErrDownloadStalled());
  }
  cancel();
  return out;
}

// Gives either a complete file with no open response, or the first kHeldBeforeStreaming bytes with
// the response to read on from. In the second case the caller must close the response, and the
// slot stays taken as long as the result lives.
base::Result<FetchedFile> Files::GetFile(const base::ContextPtr& ctx, const SessionPtr& s,
                                         const LinkPtr& l, const std::string& id) {
  const std::string key = s->address + "/" + id;
  bool owner = false;
  for (int round = 0; round < 2 && !owner; ++round) {
    if (CachedFilePtr f = cache_.Get(key)) return FetchedFile{f, nullptr, {}};
    auto [wait, mine] = cache_.Begin(key);
    if (mine) {
      owner = true;
      break;
    }
    // Waiting ends early with an error when this caller's ctx ends; the other caller's fetch is
    // not touched.
    if (base::Error err = wait->Wait(ctx); err) return err;
  }
  // After two waits on other fetches (a file too big to cache is never
  // found after them) this caller fetches by itself.
  struct EndFetch {
    FileCache& c;
    const std::string& key;
    bool on;
    ~EndFetch() {
      if (on) c.End(key);
    }
  } endFetch{cache_, key, owner};

  // Looks again because another fetch may have stored the file between the lookup above and Begin,
  // or during the last wait.
  if (CachedFilePtr f = cache_.Get(key)) return FetchedFile{f, nullptr, {}};
  std::optional<FetchSlots::Slot> slot = slots_.TryAcquire();
  if (!slot) {
    o_.log.Debug("file fetch waits for a free connection", {{"id", id}});
    auto got = slots_.Acquire(ctx);
    if (!got.ok()) return got.error();
    slot = std::move(*got);
  }
  fetches_.fetch_add(1);
  auto opened = OpenRemoteFile(ctx, s, l, "GET", id);
  if (!opened.ok()) return opened.error();
  ResponsePtr res = std::move(*opened);
  // FileResponseError has closed the body when it gives an error; the later error paths close it
  // themselves.
  if (base::Error err = FileResponseError(*res); err) return err;
  if (res->ContentLength() > kMaxFetched) {
    res->Close();
    return kErrFileTooBig;
  }
  auto file = std::make_shared<CachedFile>();
  file->key = key;
  std::tie(file->ctype, file->inlineOK) = SafeContentType(res->Header("Content-Type"));
  file->name = DispositionName(res->Header("Content-Disposition"));
  auto data = ReadAtMost(*res, kHeldBeforeStreaming);
  if (!data.ok()) {
    res->Close();
    return data.error();
  }
  file->data = std::move(*data);
  // Fewer bytes than asked for means the body ended, so the file is complete. Exactly
  // kHeldBeforeStreaming bytes could have more behind them and are treated as the start of a
  // larger file.
  if (file->data.size() < kHeldBeforeStreaming) {
    res->Close();
    // Stored before endFetch runs at the return, so that woken waiters find the file in the cache.
    cache_.Put(file);
    return FetchedFile{file, nullptr, {}};
  }
  return FetchedFile{file, std::move(res), std::move(*slot)};
}

// Every path that gets a result or an error must call cancel and close an open response. A file
// held whole goes to WriteCached; a larger one is copied through in chunks.
void Files::ServeFile(FileResponseWriter& w, const FileRequest& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    w.SetHeader("Allow", "GET, HEAD");
    WriteFileError(w, 405, "method not allowed");
    return;
  }
  std::string id = r.path;
  if (id.starts_with(kFilePathPrefix)) id.erase(0, kFilePathPrefix.size());
  auto [s, l] = o_.host->current();
  if (!ValidFileID(id) || !l) {
    WriteFileError(w, 404, "404 page not found");
    return;
  }
  const bool avatar = r.HasQueryParam("avatar");
  base::ContextPtr parent = r.ctx ? r.ctx : base::Background();
  auto [ctx, cancel] = base::WithTimeout(parent, kServeTime);
  auto got = GetFile(ctx, s, l, id);
  if (!got.ok()) {
    cancel();
    base::Error err = got.error();
    if (base::Is(err, kErrFileNotFound)) {
      WriteFileError(w, 404, "404 page not found");
    } else if (base::Is(err, kErrFileTooBig)) {
      // When the web view has given up, nothing is written. If only kServeTime ran out, the parent
      // is still live and the answer is 502.
      WriteFileError(w, 413, "file too large to show");
    } else if (!parent->IsDone()) {
      o_.log.Debug("fetch file", {{"id", id}, {"err", err}});
      WriteFileError(w, 502, "file unavailable");
    }
    return;
  }
  const int64_t limit = avatar ? kMaxAvatarServed : kMaxServed;
  const CachedFile& f = *got->file;
  if (!got->rest) {
    cancel();
    if (static_cast<int64_t>(f.data.size()) <= limit) {
      WriteCached(w, r, f);
    } else {
      WriteFileError(w, 413, "file too large to show");
    }
    return;
  }
  // A file too big to cache streams on: its first bytes are held, the
  // rest comes from the open response. No ranges for these.
  ResponsePtr rest = std::move(got->rest);
  const int64_t announced = rest->ContentLength();
  // The length must be known before the 200 goes out, since the status cannot be changed once
  // bytes have been sent. An avatar is never streamed.
  if (avatar || announced < 0 || announced > limit) {
    rest->Close();
    cancel();
    WriteFileError(w, 413, "file too large to show");
    return;
  }
  SetFileHeaders(w, f.ctype, f.inlineOK);
  if (announced > 0) w.SetHeader("Content-Length", std::to_string(announced));
  w.WriteHeader(200);
  if (r.method == "GET" && w.Write(f.data)) {
    // Counts down from the limit, not from the announced length, so a body longer than announced
    // still stops at the limit. HEAD skips the copying and only closes the response.
    int64_t left = limit - static_cast<int64_t>(f.data.size());
    std::string buf(kReadChunk, '\0');
    while (left > 0) {
      auto n = rest->Read(buf.data(), static_cast<std::size_t>(std::min<int64_t>(left, kReadChunk)));
      if (!n.ok() || *n == 0) break;  // a failing body ends the answer early
      if (!w.Write(std::string_view(buf.data(), *n))) break;
      left -= static_cast<int64_t>(*n);
    }
  }
  rest->Close();
  cancel();
}

}  // namespace voxharbor::core
