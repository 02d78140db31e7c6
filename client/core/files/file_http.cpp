#include "client/core/files/file_http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/text.h"

namespace voxharbor::core {

const base::Error kErrNotPinned = base::NewError("server certificate not pinned");

namespace {

using Clock = std::chrono::steady_clock;

// kPollStep: how long one wait for socket activity lasts at most; a
// cancelled context wakes the wait at once, so this only bounds the
// checks of the header deadline.
constexpr auto kPollStep = std::chrono::milliseconds(100);
// kBufferMax: bytes held from the network before the transfer pauses
// until the reader catches up.
constexpr std::size_t kBufferMax = 256 * 1024;

long millis(base::Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}
long seconds(base::Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
void initCurl() { static CurlGlobal once; }

}  // namespace

// Handle: one easy handle in a multi handle of its own, so that the multi
// handle's connection cache keeps this handle's connection for the next
// request that takes the handle from the pool.
struct FileHTTP::Handle {
  // Wake lets a context's end interrupt a wait in curl_multi_poll from
  // another thread; the pointer is cleared before the multi handle goes.
  struct Wake {
    std::mutex mu;
    CURLM* multi = nullptr;
  };

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  const FileHTTPConfig* cfg = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  base::Error verifyErr;  // why the last handshake was refused

  // State of the transfer in progress.
  ReplyHead head;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string buf;
  std::size_t off = 0;
  bool paused = false;
  bool added = false;
  curl_slist* reqHeaders = nullptr;
  curl_off_t bodySize = 0;  // bytes of the request's body

  Handle() {
    easy = curl_easy_init();
    multi = curl_multi_init();
    wake->multi = multi;
  }
  ~Handle() {
    finish();
    {
      std::lock_guard lk(wake->mu);
      wake->multi = nullptr;
    }
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  void reset() {
    head.Reset();
    done = false;
    result = CURLE_OK;
    buf.clear();
    off = 0;
    paused = false;
    bodySize = 0;
    verifyErr = {};
    errbuf[0] = 0;
  }

  // finish takes the transfer out of the multi handle; an unfinished one
  // loses its connection.
  void finish() {
    if (added) {
      curl_multi_remove_handle(multi, easy);
      added = false;
    }
    if (reqHeaders) {
      curl_slist_free_all(reqHeaders);
      reqHeaders = nullptr;
    }
  }

  // requestSent: the request has gone out, its body included. An upload
  // that takes long to send must not use up the wait for the reply.
  bool requestSent() const {
    curl_off_t pre = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre) != CURLE_OK || pre <= 0) return false;
    if (bodySize == 0) return true;
    curl_off_t up = 0;
    return curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up) == CURLE_OK && up >= bodySize;
  }

  base::Error transferError() const {
    if (verifyErr) return verifyErr;
    if (errbuf[0] != 0) return base::NewError(errbuf);
    return base::NewError(curl_easy_strerror(result));
  }

  // pump runs the transfer one step: performs what is ready, notes the
  // end, and waits briefly for more when nothing happened.
  base::Error pump(const base::ContextPtr& ctx) {
    if (ctx->IsDone()) return ctx->Err();
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return base::NewError(curl_multi_strerror(mc));
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
        done = true;
        result = m->data.result;
      }
    }
    if (done || paused || off < buf.size()) return {};
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollStep.count()), nullptr);
    if (ctx->IsDone()) return ctx->Err();
    return {};
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* arg) {
    static_cast<Handle*>(arg)->head.AddLine(std::string_view(data, size * n));
    return size * n;
  }

  static size_t onData(char* data, size_t size, size_t n, void* arg) {
    auto* h = static_cast<Handle*>(arg);
    if (h->buf.size() - h->off >= kBufferMax) {
      h->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (h->off > 0 && h->off == h->buf.size()) {
      h->buf.clear();
      h->off = 0;
    }
    h->buf.append(data, size * n);
    return size * n;
  }

  // verify replaces OpenSSL's chain check: the certificate is accepted by
  // the trust roots for the host or by the pin, never on first use.
  static int verify(X509_STORE_CTX* x, void* arg) {
    auto* h = static_cast<Handle*>(arg);
    signal::PeerChain chain;
    X509* leaf = X509_STORE_CTX_get0_cert(x);
    if (leaf) chain.certs.push_back(leaf);
    if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(x)) {
      for (int i = 0; i < sk_X509_num(rest); ++i) {
        X509* c = sk_X509_value(rest, i);
        if (c != leaf) chain.certs.push_back(c);
      }
    }
    signal::Verification v =
        signal::VerifyServer(h->cfg->address, h->cfg->host, h->cfg->pin, h->cfg->roots, chain);
    if (!v.err && v.verified == signal::kVerifiedNew) v.err = kErrNotPinned;
    if (v.err) {
      h->verifyErr = v.err;
      X509_STORE_CTX_set_error(x, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    X509_STORE_CTX_set_error(x, X509_V_OK);
    return 1;
  }

  static CURLcode onSSLContext(CURL*, void* sslctx, void* arg) {
    auto* c = static_cast<SSL_CTX*>(sslctx);
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    // The library's own check is off (CURLOPT_SSL_VERIFYPEER 0); the
    // handshake still asks for the peer's certificate and fails when our
    // check refuses it.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(c, &Handle::verify, arg);
    return CURLE_OK;
  }

  base::Error configure(const HTTPRequest& req) {
    reset();
    curl_easy_reset(easy);
    CURL* e = easy;
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Handle::onSSLContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // One budget for TCP and TLS set-up: libcurl has no separate limit for
    // the handshake.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millis(kFileConnectTimeout + kFileTLSTimeout));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, seconds(kFileKeepAlive));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, seconds(kFileKeepAlive));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, seconds(kFileIdleTime));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Handle::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Handle::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_USERAGENT, nullptr);
    if (req.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      bodySize = static_cast<curl_off_t>(req.body.size());
    } else if (req.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    // No "Expect: 100-continue" round trip before an upload.
    reqHeaders = curl_slist_append(reqHeaders, "Expect:");
    for (const auto& [k, v] : req.headers) {
      std::string line = k + ": " + v;
      reqHeaders = curl_slist_append(reqHeaders, line.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, reqHeaders);
    CURLMcode mc = curl_multi_add_handle(multi, easy);
    if (mc != CURLM_OK) return base::NewError(curl_multi_strerror(mc));
    added = true;
    return {};
  }
};

// Named rather than anonymous: CurlResponse, a friend of FileHTTP, holds one.
namespace file_http_internal {

// WakeOnDone interrupts the handle's waits when the context ends, for as
// long as it lives.
class WakeOnDone {
 public:
  WakeOnDone(const base::ContextPtr& ctx, std::shared_ptr<FileHTTP::Handle::Wake> wake)
      : ctx_(ctx) {
    id_ = ctx_->OnDone([wake] {
      std::lock_guard lk(wake->mu);
      if (wake->multi) curl_multi_wakeup(wake->multi);
    });
  }
  ~WakeOnDone() {
    if (id_ != 0) ctx_->RemoveOnDone(id_);
  }
  WakeOnDone(const WakeOnDone&) = delete;
  WakeOnDone& operator=(const WakeOnDone&) = delete;

 private:
  base::ContextPtr ctx_;
  base::Context::CallbackId id_ = 0;
};

}  // namespace file_http_internal

class CurlResponse final : public HTTPResponse {
 public:
  CurlResponse(std::shared_ptr<FileHTTP> owner, std::unique_ptr<FileHTTP::Handle> h,
               base::ContextPtr ctx)
      : owner_(std::move(owner)), h_(std::move(h)), ctx_(std::move(ctx)),
        wake_(std::make_unique<file_http_internal::WakeOnDone>(ctx_, h_->wake)) {}
  ~CurlResponse() override { Close(); }

  int Status() const override { return h_ ? h_->head.status : 0; }
  std::string Header(std::string_view name) const override { return h_ ? h_->head.Header(name) : ""; }
  int64_t ContentLength() const override { return h_ ? h_->head.ContentLength() : -1; }

  base::Result<std::size_t> Read(char* out, std::size_t n) override {
    if (!h_) return base::NewError("read on closed body");
    if (n == 0) return std::size_t{0};
    while (h_->off == h_->buf.size()) {
      if (h_->done) {
        if (h_->result != CURLE_OK) return h_->transferError();
        return std::size_t{0};
      }
      if (h_->paused) {
        h_->paused = false;
        curl_easy_pause(h_->easy, CURLPAUSE_CONT);
        continue;
      }
      if (base::Error err = h_->pump(ctx_); err) return err;
    }
    std::size_t k = std::min(n, h_->buf.size() - h_->off);
    std::memcpy(out, h_->buf.data() + h_->off, k);
    h_->off += k;
    return k;
  }

  // waitHeaders runs the transfer until the reply's headers are in; they
  // must arrive within the header limit of the request, body and all,
  // having gone out.
  base::Error waitHeaders() {
    std::optional<Clock::time_point> sent;
    while (!h_->head.done) {
      if (h_->done) {
        if (h_->result != CURLE_OK) return h_->transferError();
        if (h_->head.status >= 200) break;
        return base::NewError("file server: reply without headers");
      }
      if (!sent) {
        if (h_->requestSent()) sent = Clock::now();
      } else if (Clock::now() - *sent > h_->cfg->headerTimeout) {
        return base::NewError("timeout awaiting response headers");
      }
      if (base::Error err = h_->pump(ctx_); err) return err;
    }
    return {};
  }

  void Close() override {
    if (!h_) return;
    wake_.reset();
    h_->finish();
    owner_->giveBack(std::move(h_));
  }

 private:
  std::shared_ptr<FileHTTP> owner_;
  std::unique_ptr<FileHTTP::Handle> h_;
  base::ContextPtr ctx_;
  std::unique_ptr<file_http_internal::WakeOnDone> wake_;
};

base::Result<std::string> ReadAtMost(HTTPResponse& res, std::size_t max) {
  std::string out;
  char buf[16384];
  while (out.size() < max) {
    auto n = res.Read(buf, std::min(sizeof buf, max - out.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::shared_ptr<FileHTTP> FileHTTP::New(FileHTTPConfig cfg) {
  initCurl();
  return std::shared_ptr<FileHTTP>(new FileHTTP(std::move(cfg)));
}

FileHTTP::FileHTTP(FileHTTPConfig cfg) : cfg_(std::move(cfg)) {}

FileHTTP::~FileHTTP() = default;

std::unique_ptr<FileHTTP::Handle> FileHTTP::take() {
  {
    std::lock_guard lk(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  auto h = std::make_unique<Handle>();
  h->cfg = &cfg_;
  return h;
}

void FileHTTP::giveBack(std::unique_ptr<Handle> h) {
  if (!h || !h->easy || !h->multi) return;
  std::unique_ptr<Handle> drop;
  std::lock_guard lk(mu_);
  if (idle_.size() < kFileIdleConns) {
    idle_.push_back(std::move(h));
  } else {
    drop = std::move(h);  // closed after the lock is released
  }
}

void FileHTTP::CloseIdle() {
  std::vector<std::unique_ptr<Handle>> drop;
  std::lock_guard lk(mu_);
  drop.swap(idle_);
}

base::Result<ResponsePtr> FileHTTP::Do(const base::ContextPtr& ctx, const HTTPRequest& req) {
  std::unique_ptr<Handle> h = take();
  if (!h->easy || !h->multi) return base::NewError("file client: libcurl could not be set up");
  if (base::Error err = h->configure(req); err) {
    h->finish();
    return err;
  }
  auto res = std::make_unique<CurlResponse>(shared_from_this(), std::move(h), ctx);
  if (base::Error err = res->waitHeaders(); err) return err;  // res closes itself
  return ResponsePtr(std::move(res));
}

}  // namespace voxharbor::core
