// StateText writes the "state" event's text of one snapshot after another,
// byte for byte what base::json::MarshalInto(state, text) writes. A large
// server's snapshot is mostly the same records as the last one: a user or
// channel record equal in value to the one written the time before is
// copied from the text kept for it instead of being written again.
//
//   StateText writer;                       // one per stream of snapshots
//   base::Error err = writer.Write(st, text);
//
// Not thread-safe: one writer belongs to one loop.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "client/core/session/snapshot.h"

namespace voxharbor::core {

class StateText {
 public:
  // Write replaces out with the text of st, keeping out's capacity. On
  // error out holds a partial text and nothing is kept for the next time.
  base::Error Write(const State& st, std::string& out);

  // Kept: the records whose text is kept (for tests and benchmarks).
  std::size_t KeptUsers() const { return users_.size(); }
  std::size_t KeptChannels() const { return channels_.size(); }
  // Reused: the records of the last Write that were copied, not written.
  std::size_t Reused() const { return reused_; }

 private:
  template <class Record>
  struct Kept {
    Record value;
    std::string text;
    uint64_t pass = 0;  // the last Write that used it
  };

  std::unordered_map<uint32_t, Kept<UserView>> users_;         // by session
  std::unordered_map<uint64_t, Kept<proto::Channel>> channels_;  // by id
  uint64_t pass_ = 0;
  std::size_t reused_ = 0;
};

// SameRecord: whether two records have equal members (every member, so a
// kept text is only ever reused for the record it was written from).
bool SameRecord(const UserView& a, const UserView& b);
bool SameRecord(const proto::Channel& a, const proto::Channel& b);

}  // namespace voxharbor::core
