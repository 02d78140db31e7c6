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
#include <vector>

#include "base/error.h"
#include "client/core/session/snapshot.h"

namespace voxharbor::core {

class StateText {
 public:
  // Write replaces out with the text of st, keeping out's capacity. On
  // error out holds a partial text and nothing is kept for the next time.
  base::Error Write(const State& st, std::string& out);

  // Kept: the records whose text is kept (for tests and benchmarks).
  std::size_t KeptUsers() const { return users_.live; }
  std::size_t KeptChannels() const { return channels_.live; }
  // Reused: the records of the last Write that were copied, not written.
  std::size_t Reused() const { return reused_; }

 private:
  // KeptList keeps the text of each record of one list with the members it
  // was written from, packed before the text in one string (a third of the
  // record's own size, and one block to read: the copy of 20,000 records
  // is bound by the memory it reads). The entries stay where they are made,
  // and the places of the last list name them: a record is looked for
  // first at its place, and by its key only when it is not there.
  template <class Record, class Key>
  struct KeptList {
    struct Entry {
      Key key{};
      uint64_t pass = 0;    // the last Write that used it; 0: free
      uint32_t textAt = 0;  // where the text starts in kept
      std::string kept;     // the packed members, then the text
    };
    std::vector<Entry> entries;
    std::vector<uint32_t> places, nextPlaces;  // the entry of each place
    std::unordered_map<Key, uint32_t> byKey;    // every entry in use
    std::vector<uint32_t> unused;               // free entries
    std::size_t live = 0;                       // entries in use
    std::size_t met = 0;                        // entries met by this Write

    void Clear();
    // Take gives the entry for the record at place i (fresh: none was kept).
    uint32_t Take(std::size_t i, Key key, uint64_t pass, bool& fresh);
    // Drop frees the entries this Write did not meet; the places become
    // this Write's.
    void Drop(uint64_t pass);
  };

  template <class Record, class Key, class WriteFn>
  void writeKept(base::json::Writer& out, KeptList<Record, Key>& kept, std::size_t place,
                 Key key, const Record& r, WriteFn write);

  KeptList<UserView, uint32_t> users_;         // by session
  KeptList<proto::Channel, uint64_t> channels_;  // by id
  uint64_t pass_ = 0;
  std::size_t reused_ = 0;
};

}  // namespace voxharbor::core
