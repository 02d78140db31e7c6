// Media types (RFC 2045) and Content-Disposition values (RFC 6266), with
// the RFC 2231 parameter forms: continuations ("name*0", "name*1") and
// extended values ("name*=UTF-8''%E2%82%AC.txt", RFC 5987).
//
//   auto mt = base::ParseMediaType("Text/Plain; Charset=\"utf-8\"");
//   if (mt.ok()) mt->Essence();          // "text/plain"; mt->params["charset"] == "utf-8"
//
//   auto cd = base::ParseContentDisposition("attachment; filename=a.txt; filename*=UTF-8''%C3%A4.txt");
//   if (cd.ok()) cd->Filename();         // "ä.txt": a decodable extended value wins
//
// Type, subtype, disposition type and parameter names come back in ASCII
// lower case; values are kept as sent, extended values converted to UTF-8
// (charsets UTF-8, US-ASCII and ISO-8859-1; any other, a bad percent
// escape or invalid UTF-8 makes the extended value ignored, so a plain
// value of the same name stands). Pure functions, any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace voxharbor::base {

// Parse errors (compared by identity).
extern const Error kErrNoMediaType;           // "mime: no media type"
extern const Error kErrExpectedSlash;         // "mime: expected slash after first token"
extern const Error kErrExpectedSubtype;       // "mime: expected token after slash"
extern const Error kErrContentAfterType;      // "mime: unexpected content after media subtype"
extern const Error kErrInvalidMediaParameter; // "mime: invalid media parameter"
extern const Error kErrDuplicateParameter;    // "mime: duplicate parameter name"
extern const Error kErrNoDisposition;         // "mime: no disposition type"
extern const Error kErrContentAfterDisposition;  // "mime: unexpected content after disposition type"

// Parameters by lower-case name.
using MediaParams = std::map<std::string, std::string>;

struct MediaType {
  std::string type;     // lower case, e.g. "text"
  std::string subtype;  // lower case, e.g. "plain"
  MediaParams params;
  // Essence: "type/subtype".
  std::string Essence() const { return type + "/" + subtype; }
};

struct ContentDisposition {
  std::string type;  // lower case, e.g. "attachment", "inline"
  MediaParams params;
  // Filename: the "filename" parameter (from "filename*" when that was
  // given and decodable), "" when absent.
  std::string Filename() const;
};

// ParseMediaType parses "type/subtype" followed by parameters. A trailing
// ";" is allowed; a parameter named twice with different values is an
// error.
Result<MediaType> ParseMediaType(std::string_view value);

// ParseContentDisposition parses a disposition type token followed by
// parameters, with the same parameter rules as ParseMediaType.
Result<ContentDisposition> ParseContentDisposition(std::string_view value);

// FormatMediaType writes "type/subtype" (or a lone disposition type when
// subtype is empty) and the parameters in name order: tokens bare, other
// ASCII values quoted with backslash escapes, values with other bytes as
// name*=utf-8''percent-encoded. "" when type, subtype or a parameter name
// is not a token.
std::string FormatMediaType(std::string_view type, std::string_view subtype,
                            const MediaParams& params = {});

}  // namespace voxharbor::base
