#include "client/core/chat/server_state.h"

#include <algorithm>

#include "base/text.h"
#include "client/core/text_limits.h"

namespace voxharbor::core {

namespace {
constexpr std::size_t kMaxWelcomeDMs = proto::kWelcomeDMs;
constexpr std::size_t kWelcomeNotices = 3;
constexpr std::size_t kPreviewChars = 140;
}  // namespace

std::string DMKey(std::string_view uid) { return "dm:" + std::string(uid); }

std::string Preview(std::string_view text) {
  // It stops at the last character that stays: a message can be long, and
  // a flood of them must not cost a copy of each whole text.
  std::string out;
  std::size_t chars = 0;
  bool space = false;
  for (auto r : base::Runes(text)) {
    if (chars == kPreviewChars) break;
    if (base::IsSpace(r.rune)) {
      space = !out.empty();
      continue;
    }
    if (space) {
      out.push_back(' ');
      if (++chars == kPreviewChars) break;
    }
    space = false;
    base::AppendRune(out, r.rune);
    ++chars;
  }
  return out;
}

void OpenDM(DMBook& book, const std::string& uid, std::string nick, const NickLookup& present) {
  auto it = std::find_if(book.open.begin(), book.open.end(),
                         [&](const SavedDM& d) { return d.Uid == uid; });
  if (it != book.open.end()) {
    if (nick.empty()) nick = it->Nick;
    book.open.erase(it);
  }
  if (nick.empty() && present) nick = present(uid);
  book.open.insert(book.open.begin(), SavedDM{uid, std::move(nick)});
  if (book.open.size() > kMaxOpenDMs) book.open.resize(kMaxOpenDMs);
}

void RestoreDMs(const ServerState* entry, DMBook& book) {
  if (!entry) return;
  for (const SavedDM& d : entry->OpenDms) book.open.push_back(d);
  for (const auto& [uid, count] : entry->DmUnread) {
    std::string key = DMKey(uid);
    book.touched.push_back(key);
    book.unread[key] = count;
  }
}

bool StoreDMs(ServerState& entry, const DMBook& book) {
  std::map<std::string, int> unread;
  for (const auto& [key, count] : book.unread) {
    if (key.rfind("dm:", 0) != 0 || count <= 0) continue;
    if (unread.size() >= kMaxUnreadEntries) break;
    unread[key.substr(3)] = std::min(count, kMaxUnreadCount);
  }
  if (book.open == entry.OpenDms && unread == entry.DmUnread) return false;
  entry.OpenDms = book.open;
  entry.DmUnread = std::move(unread);
  return true;
}

bool NoteSeen(ServerState& entry, uint64_t id) {
  if (id == 0 || id <= entry.DmSeen) return false;
  entry.DmSeen = id;
  return true;
}

void WelcomeDMs(ServerState& entry, const proto::Welcome& w, const WelcomeInputs& in,
                DMBook& book, Effects& fx) {
  entry.Used = in.nowMs;
  if (w.ChatSeq > entry.DmSeen) entry.DmSeen = w.ChatSeq;
  bool noticed = false;
  const std::size_t n = std::min(w.DMs.size(), kMaxWelcomeDMs);
  for (std::size_t i = n; i-- > 0;) {
    const proto::DMSummary& s = w.DMs[i];
    if (!ValidUID(s.UID) || s.UID == in.ownUID || s.Unread <= 0) continue;
    std::string nick = base::CleanText(s.Nick, kNickChars);
    OpenDM(book, s.UID, nick, in.present);
    std::string key = DMKey(s.UID);
    book.touched.push_back(key);
    int64_t total = int64_t{book.unread[key]} + std::min<int64_t>(s.Unread, kMaxUnreadCount);
    book.unread[key] = static_cast<int>(std::min<int64_t>(total, kMaxUnreadCount));
    if (s.LastID > entry.DmSeen) entry.DmSeen = s.LastID;
    if (i >= kWelcomeNotices) continue;

    std::string preview = Preview(s.Preview);
    std::string count = std::to_string(s.Unread);
    std::string body;
    if (s.Unread == 1) {
      body = preview.empty() ? "1 new message" : preview;
    } else {
      body = count + " new messages";
      if (!preview.empty()) body += ": " + preview;
    }
    Notification note;
    note.Kind = "dm";
    note.Code = "dm";
    note.Level = "info";
    note.Title = nick.empty() ? s.UID : nick;
    note.ChatKey = key;
    note.Body = std::move(body);
    note.Params = {{"offline", "1"},
                   {"nick", note.Title},
                   {"uid", s.UID},
                   {"preview", preview},
                   {"count", count}};
    fx.notes.push_back(std::move(note));
    noticed = true;
  }
  if (noticed && (!in.settings || in.settings->SoundEnabled(kSoundMessage))) {
    fx.sound(kSoundMessage);
  }
  StoreDMs(entry, book);
}

}  // namespace voxharbor::core
