// The errors of the client's operations that more than one of its parts
// return; the errors of one part are declared in its own header.
#pragma once

#include "base/error.h"

namespace voxharbor::core {

extern const base::Error kErrShutDown;    // "client is shut down"
extern const base::Error kErrInvalidUID;  // "invalid uid"
extern const base::Error kErrInvalidSource;  // "invalid source"
extern const base::Error kErrNotConnected;   // "not connected"
extern const base::Error kErrNoPrevious;     // "no previous server to reconnect to"
extern const base::Error kErrInvalidFingerprint;  // "invalid certificate fingerprint"
extern const base::Error kErrInvalidChannel;      // "invalid channel"
extern const base::Error kErrEmptyChannelName;    // "channel name must not be empty"
extern const base::Error kErrEmptyNick;           // "nick must not be empty"
extern const base::Error kErrEmptyPrivilegeKey;   // "empty privilege key"
extern const base::Error kErrUnknownRole;         // "server returned an unknown role"
extern const base::Error kErrInvalidChatTarget;   // "invalid chat target"
extern const base::Error kErrEmptyMessage;        // "empty message"
extern const base::Error kErrInvalidEmoji;        // "invalid emoji"

}  // namespace voxharbor::core
