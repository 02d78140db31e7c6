// Relay: the hub's shared state: the connected pages with their
// subscriptions, the running receivers and the last configuration of each
// share, and the rules that fan frames out to the pages.
//
//   Relay relay(cfg);
//   auto page = std::make_shared<RelayPage>(64, 32 << 20, [conn] { conn->Wake(); });
//   relay.AddPage(page);
//   relay.Subscribe(*page, {7});              // the page's "sub"
//   auto r = relay.Register(7);               // a receive loop starts
//   relay.Deliver(*r, frame, arrivalMicros);  // per access unit
//   relay.EndReceiver(*r);                    // the track ended
//
// It knows no sockets: the server feeds it the pages' requests and drains
// each page's queue when the page's wake function is called.
//
// Lock order: the relay's mutex, then a page queue's; the page's wake
// function is called with both released or with the relay's held, so it
// must only post work (never block or call back into the relay).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "base/sync.h"
#include "client/video/frame.h"
#include "client/video/ipc_page_queue.h"
#include "client/video/ipc_wire.h"

namespace voxharbor::video {

// RelayPage: the relay's side of one page connection.
class RelayPage {
 public:
  RelayPage(size_t limit, int64_t byteLimit, std::function<void()> wake)
      : queue(limit, byteLimit), wake_(std::move(wake)) {}

  PageQueue queue;

  // Push queues m and wakes the writer when it was queued; returns what
  // became of it.
  Enqueued Push(OutMsg m);

 private:
  friend class Relay;
  std::function<void()> wake_;
  std::set<uint32_t> subs_;                 // relay's mutex
  std::map<uint32_t, ConfigMsg> sentCfg_;   // relay's mutex
};

// Receiver: one running receive loop.
struct Receiver {
  explicit Receiver(uint32_t id) : id(id) {}
  const uint32_t id;
  base::Kick keyReq;  // a viewer wants a keyframe of this share
};

class Relay {
 public:
  Relay() = default;

  // Admission of a new page: false when closed or `maxConns` pages are
  // connected or being admitted. A true answer reserves a place, which
  // AddPage takes or Unreserve gives back.
  bool Reserve(size_t maxConns);
  void Unreserve();
  // AddPage: adds an admitted page; false (and the place given back) when
  // the relay has closed meanwhile.
  bool AddPage(const std::shared_ptr<RelayPage>& page);
  // RemovePage: the page's connection has ended; its queue is closed.
  void RemovePage(const std::shared_ptr<RelayPage>& page);
  size_t Pages() const;

  // Subscribe: the page's new set of shares (0 and repeats left out).
  void Subscribe(RelayPage& page, std::span<const uint32_t> ids);
  // KeyRequest: the page asks for a keyframe of a share it subscribed to.
  void KeyRequest(RelayPage& page, uint32_t id);
  // RequestKeyframe: signals the current receiver of id, if any.
  void RequestKeyframe(uint32_t id);

  // Register: a new receiver of id, replacing any other; none when closed.
  std::shared_ptr<Receiver> Register(uint32_t id);
  // Deliver: one access unit of r's share to every subscribed page.
  void Deliver(Receiver& r, const Frame& f, int64_t arrivalMicros);
  // EndReceiver: r has stopped; when it is still the current receiver the
  // share's pages get the end message.
  void EndReceiver(Receiver& r);

  // Close: marks the relay closed and returns the pages to close.
  std::vector<std::shared_ptr<RelayPage>> Close();
  bool Closed() const;

 private:
  mutable std::mutex mu_;
  bool closed_ = false;
  size_t reserved_ = 0;
  std::set<std::shared_ptr<RelayPage>> pages_;
  std::map<uint32_t, std::shared_ptr<Receiver>> recv_;
  std::map<uint32_t, ConfigMsg> configs_;
};

}  // namespace voxharbor::video
