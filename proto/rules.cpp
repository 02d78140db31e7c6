// The small rules that travel with the records: error texts, role ranks
// and permissions, features, chat keys and nonces, screen track ids.
#include <charconv>

#include "proto/messages.h"

namespace voxharbor::proto {

// Without a Msg the code stands alone, with no trailing colon.
std::string Error::Message() const {
  if (Msg.empty()) return Code;
  return Code + ": " + Msg;
}

base::Error NewError(std::string code, std::string msg, std::int64_t retryAfterMs) {
  return base::MakeError<Error>(std::move(code), std::move(msg), retryAfterMs);
}

// Names must match exactly, case and blanks included. Anything else, the empty string too, ranks
// 0, below a user.
int Rank(std::string_view role) {
  if (role == kRoleUser) return 1;
  if (role == kRoleMod) return 2;
  if (role == kRoleAdmin) return 3;
  return 0;
}

// Unknown names rank 0 on both sides: an unknown or empty min is met by every role, while an
// unknown role meets no known min.
bool AtLeast(std::string_view role, std::string_view min) { return Rank(role) >= Rank(min); }

Permissions PermissionsFor(std::string_view role, bool userTemp) {
  Permissions p;
  if (role == kRoleAdmin) {
    // The values are positional, so they follow the field order of Permissions.
    p = Permissions{true, true, true, true, true, true, true, true, true};
  } else if (role == kRoleMod) {
    p.CreateTempChannel = true;
    p.ManageChannels = true;
    p.Kick = true;
    p.Move = true;
    p.ServerMute = true;
    p.DeleteAnyMessage = true;
  } else {
    // Users and unknown roles both land here, and only here does userTemp count.
    p.CreateTempChannel = userTemp;
  }
  return p;
}

std::vector<std::string> ClientFeatures() {
  return {std::string(kFeatureScreen), std::string(kFeatureChatNonce)};
}

bool HasFeature(const std::vector<std::string>& features, std::string_view name) {
  for (const auto& f : features) {
    if (f == name) return true;
  }
  return false;
}

bool ValidFileID(std::string_view id) {
  constexpr std::size_t kFileIDBytes = 128;
  // With no leading dot and no slash in the set below, "." and ".." are refused and an accepted id
  // is one path component.
  if (id.empty() || id.size() > kFileIDBytes || id[0] == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string ChatTarget::Key() const {
  if (Kind == kChatDM) return "dm:" + UID;
  if (Kind == kChatChannel) return "channel:" + std::to_string(ID);
  // Any other kind shares the server key, whatever ID and UID hold.
  return std::string(kChatServer);
}

bool ValidChatNonce(std::string_view nonce) {
  if (nonce.empty() || nonce.size() > 32) return false;
  for (char c : nonce) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string ScreenTrackID(std::uint32_t n) {
  std::string id = "s";
  id += std::to_string(n);
  return id;
}

// The inverse of ScreenTrackID for n from 1 up. Leading zeros pass, so "s007" gives 7, which
// formats back as "s7".
std::optional<std::uint32_t> ParseScreenTrackID(std::string_view id) {
  if (id.size() < 2 || id[0] != 's') return std::nullopt;
  std::string_view digits = id.substr(1);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;  // no sign, no blanks
  }
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars reports overflow through ec, so "s4294967296" is refused rather than wrapped.
  if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
  return n;
}

}  // namespace voxharbor::proto
