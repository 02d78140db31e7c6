// LibraryError: an error reported by a sound system's library, with its
// result code kept so that callers can recognise an access denial.
//
//   return base::MakeError<LibraryError>("libpulse", code, pa_strerror(code),
//                                        code == PA_ERR_ACCESS);
//   // text: "libpulse: Access denied"
#pragma once

#include <string>

#include "base/error.h"

namespace voxharbor::audio::device {

class LibraryError final : public base::ErrorBase {
 public:
  LibraryError(std::string library, int code, std::string description, bool access_denied)
      : library_(std::move(library)),
        code_(code),
        description_(std::move(description)),
        access_denied_(access_denied) {}

  // Message is "<library>: <the library's description of the code>".
  std::string Message() const override { return library_ + ": " + description_; }

  const std::string& Library() const { return library_; }
  int Code() const { return code_; }
  // IsAccessDenied: the code is the library's access-denied result.
  bool IsAccessDenied() const { return access_denied_; }

 private:
  std::string library_;
  int code_;
  std::string description_;
  bool access_denied_;
};

}  // namespace voxharbor::audio::device
