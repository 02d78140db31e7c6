// ServerScript: the server's side of one session for the window tests: it
// takes the next connection to the fake server, answers the hello with a
// welcome, and then answers what the page asks for as a server would, on
// its own thread: chat sends echoed as "chat.msg", reactions as
// "chat.updated", history pages from a fixed archive, file tokens for the
// file endpoint, channels created and announced with "ch.add"; anything
// else gets a plain "ok". A test's own handler sees every request first
// and may answer it instead. Every request is recorded.
//
//   ServerScript srv(server, files, welcome, archive);   // waits for a login
//   srv.WaitFor("chat.send");                           // a request's payload
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "proto/messages.h"
#include "tests/fakeserver/fakeserver.h"

namespace voxharbor::shell::testing {

using namespace std::chrono_literals;

class ServerScript {
 public:
  // archive: the stored messages of the welcome's default channel, oldest
  // first, paged out by "chat.history".
  // Handler: answers a request itself (true) or leaves it to the script.
  using Handler = std::function<bool(fakeserver::Session&, const fakeserver::Envelope&)>;

  ServerScript(fakeserver::FakeServer& server, std::shared_ptr<fakeserver::FileEndpoint> files,
               proto::Welcome welcome, std::vector<proto::ChatMessage> archive, Handler handler = {})
      : server_(server),
        files_(std::move(files)),
        welcome_(std::move(welcome)),
        archive_(std::move(archive)),
        handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
  }
  ~ServerScript() {
    stop_ = true;
    thread_.join();
  }

  // Requests: every request of type t so far, as payload texts.
  std::vector<std::string> Requests(const std::string& t) const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& e : seen_) {
      if (e.t == t) out.push_back(e.d);
    }
    return out;
  }
  // WaitFor waits until n requests of type t arrived; the n-th payload, or
  // "" after the timeout.
  std::string WaitFor(const std::string& t, size_t n = 1, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lk(mu_);
    std::string out;
    cv_.wait_for(lk, limit, [&] {
      size_t k = 0;
      for (const auto& e : seen_) {
        if (e.t == t && ++k == n) {
          out = e.d;
          return true;
        }
      }
      return false;
    });
    return out;
  }
  bool LoggedIn() const { return loggedIn_.load(); }
  // Send: an event from the server.
  void Event(const std::string& t, const std::string& d) {
    if (auto s = session()) s->Event(t, d);
  }
  // Drop: the link breaks without a close (the client reconnects); the
  // next connection needs a script of its own.
  void Drop() {
    if (auto s = session()) s->Abort();
  }

 private:
  template <class T>
  static std::string J(const T& v) {
    auto r = base::json::Marshal(v);
    return r.ok() ? *r : std::string();
  }
  static int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::shared_ptr<fakeserver::Session> session() const {
    std::lock_guard lk(mu_);
    return session_;
  }

  void run() {
    std::shared_ptr<fakeserver::Session> s;
    while (!stop_ && !s) s = server_.Accept(100ms);
    if (!s) return;
    {
      std::lock_guard lk(mu_);
      session_ = s;
    }
    while (!stop_) {
      auto e = s->NextEnvelope(50ms);
      if (!e) continue;
      {
        std::lock_guard lk(mu_);
        seen_.push_back(*e);
      }
      if (!handler_ || !handler_(*s, *e)) answer(*s, *e);
      cv_.notify_all();
    }
  }

  void answer(fakeserver::Session& s, const fakeserver::Envelope& e) {
    if (e.t == "hello") {
      if (!s.VerifyHello(e.d).empty()) {
        s.ReplyError(e.id, "auth_failed", "bad signature");
        return;
      }
      s.Reply(e.id, J(welcome_));
      loggedIn_ = true;
    } else if (e.t == "chat.send") {
      proto::ChatSend req;
      (void)base::json::Unmarshal(e.d, req);
      proto::ChatMessage m;
      m.ID = nextMsg_++;
      m.Target = req.Target;
      m.FromUID = welcome_.UID;
      m.FromNick = self().Nick;
      m.FromSession = welcome_.Session;
      m.Text = req.Text;
      m.TS = NowMillis();
      m.Nonce = req.Nonce;
      m.ReplyTo = req.ReplyTo;
      {
        std::lock_guard lk(mu_);
        sent_.push_back(m);
      }
      s.Reply(e.id, J(m));
      s.Event("chat.msg", J(m));
    } else if (e.t == "chat.react") {
      proto::ChatReact req;
      (void)base::json::Unmarshal(e.d, req);
      s.Reply(e.id);
      std::lock_guard lk(mu_);
      for (auto* list : {&sent_, &archive_}) {
        for (auto& m : *list) {
          if (m.ID != req.ID) continue;
          auto& who = m.Reactions[req.Emoji];
          std::erase(who, welcome_.UID);
          if (req.On) who.push_back(welcome_.UID);
          if (who.empty()) m.Reactions.erase(req.Emoji);
          s.Event("chat.updated", J(m));
        }
      }
    } else if (e.t == "chat.history") {
      proto::ChatHistoryReq req;
      (void)base::json::Unmarshal(e.d, req);
      proto::ChatHistory page;
      page.Target = req.Target;
      if (req.Target.Kind == "channel" && req.Target.ID == welcome_.Server.DefaultChannel) {
        std::lock_guard lk(mu_);
        std::vector<proto::ChatMessage> older;
        for (const auto& m : archive_) {
          if (req.Before == 0 || m.ID < req.Before) older.push_back(m);
        }
        const size_t limit = req.Limit > 0 ? static_cast<size_t>(req.Limit) : 50;
        const size_t from = older.size() > limit ? older.size() - limit : 0;
        page.Messages.assign(older.begin() + static_cast<std::ptrdiff_t>(from), older.end());
        page.More = from > 0;
      }
      s.Reply(e.id, J(page));
    } else if (e.t == "file.token") {
      const std::string tok = "tok" + std::to_string(++tokens_);
      files_->AllowToken(tok);
      proto::FileToken t;
      t.Token = tok;
      t.ExpiresAt = NowMillis() + 3600 * 1000;
      s.Reply(e.id, J(t));
    } else if (e.t == "ch.create") {
      proto::ChannelSpec spec;
      (void)base::json::Unmarshal(e.d, spec);
      proto::Channel c;
      c.ID = nextChannel_++;
      c.Parent = spec.Parent;
      c.Name = spec.Name;
      c.Topic = spec.Topic;
      c.Sort = spec.Sort;
      c.MaxUsers = spec.MaxUsers;
      c.Permanent = spec.Permanent;
      c.NoVoice = spec.NoVoice;
      c.Codec = spec.Codec;
      s.Reply(e.id, J(c));
      s.Event("ch.add", J(c));
    } else if (e.t != "chat.typing") {
      s.Reply(e.id);
    }
  }
  const proto::User& self() const {
    for (const auto& u : welcome_.Users) {
      if (u.Session == welcome_.Session) return u;
    }
    return welcome_.Users.front();
  }

  fakeserver::FakeServer& server_;
  std::shared_ptr<fakeserver::FileEndpoint> files_;
  const proto::Welcome welcome_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<proto::ChatMessage> archive_;  // guarded by mu_ once running
  const Handler handler_;
  std::vector<proto::ChatMessage> sent_;
  std::vector<fakeserver::Envelope> seen_;
  std::shared_ptr<fakeserver::Session> session_;
  uint64_t nextMsg_ = 1000;
  uint64_t nextChannel_ = 100;
  int tokens_ = 0;
  std::atomic<bool> loggedIn_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace voxharbor::shell::testing
