// SafeSaveName: the file name offered in the save dialog for a chat
// attachment, made safe to save on any desktop file system.
//
//   SafeSaveName("..\\..\\con.txt", "f1")   // "_con.txt"
//   SafeSaveName("...", "ab-1/!")           // "ab-1"
//
// Rules, in order: backslashes become slashes and only the last element is
// kept; format characters and U+2028/U+2029 vanish; control characters and
// < > : " / \ | ? * become "_"; white space then dots are trimmed at both
// ends; a reserved device stem (CON, PRN, AUX, NUL, COM1-9, LPT1-9) gets a
// leading "_"; over 200 characters the name is cut, keeping an extension of
// at most 20 characters; an empty result falls back to the file id's
// letters, digits, "-" and "_", or "download".
#pragma once

#include <string>
#include <string_view>

namespace voxharbor::shell {

inline constexpr size_t kMaxSaveNameRunes = 200;
inline constexpr size_t kMaxKeptExtensionRunes = 20;

std::string SafeSaveName(std::string_view name, std::string_view fileID);
std::string SafeSaveNameFallback(std::string_view fileID);

}  // namespace voxharbor::shell
