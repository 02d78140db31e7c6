// The per-server direct-message memory in use: restoring the saved open
// conversations and unread counts into a session, storing them back,
// raising the seen mark, and applying the welcome's offline summaries.
//
//   DMBook book;                              // the session's open DMs
//   RestoreDMs(entry, book);                  // at the start of a session
//   WelcomeDMs(entry, welcome, {...}, book, fx);  // when a link is installed
//   if (StoreDMs(entry, book)) saveLater(state.json);
//
// DMBook holds the part of the chat state these steps read and change (the
// open conversations and the unread counts of the chat keys); the functions
// are pure and run with the client lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/config/settings.h"
#include "client/core/config/store.h"
#include "client/core/effects.h"
#include "proto/messages.h"

namespace voxharbor::core {

// DMBook: the open direct-message conversations (most recently opened
// first, at most kMaxOpenDMs) and the unread counts by chat key.
struct DMBook {
  std::vector<SavedDM> open;
  std::map<std::string, int> unread;
  // touched lists the chat keys touched, in order (the chat cache marks
  // them as most recently used).
  std::vector<std::string> touched;
  friend bool operator==(const DMBook&, const DMBook&) = default;
};

// DMKey: the chat key of a conversation, "dm:" followed by the user id.
std::string DMKey(std::string_view uid);

// Preview: a one-line notification body: runs of white space become one
// blank, both ends are trimmed, and at most the first 140 characters stay.
std::string Preview(std::string_view text);

// NickLookup: the nick of a present user with that user id ("" when none).
using NickLookup = std::function<std::string(const std::string& uid)>;

// OpenDM moves the conversation with uid to the front of the list (an
// empty nick keeps the stored one, else the present user's); at most
// kMaxOpenDMs stay.
void OpenDM(DMBook& book, const std::string& uid, std::string nick, const NickLookup& present);

// RestoreDMs appends the saved conversations of entry (nullptr: none) to
// book and sets the saved unread counts.
void RestoreDMs(const ServerState* entry, DMBook& book);

// StoreDMs replaces the entry's conversations and unread counts by those of
// book (counts above 9999 as 9999, at most 100 unread entries); false when
// they were equal already.
bool StoreDMs(ServerState& entry, const DMBook& book);

// NoteSeen raises the entry's seen mark to id; whether it changed.
bool NoteSeen(ServerState& entry, uint64_t id);

// WelcomeInputs: what WelcomeDMs reads besides the welcome.
struct WelcomeInputs {
  std::string ownUID{};
  int64_t nowMs = 0;             // Unix ms: the entry's "used"
  const Settings* settings = nullptr;  // sounds; all enabled when null
  NickLookup present{};          // may be empty
};

// WelcomeDMs applies a welcome to the entry and the book: marks the entry
// used, raises its seen mark, opens the conversations of the first 50
// summaries with unread messages (last first) and adds their counts,
// notices for the first three and the sound "message" to fx, and stores
// the book in the entry. The caller saves "state.json" and marks the state
// changed.
void WelcomeDMs(ServerState& entry, const proto::Welcome& w, const WelcomeInputs& in,
                DMBook& book, Effects& fx);

}  // namespace voxharbor::core
