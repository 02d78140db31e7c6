// CopyView: the view's share of a snapshot's source (server, limits, own
// session, role and rights, the channels, and the users with their own
// preferences), copied under the client lock.
//
//   { std::lock_guard lk(mu_);
//     CopyView(view_, settingsLocked(), config_->PrefsRevLocked(), src); }
//   State st = BuildState(std::move(src));
//   ...
//   TakeBack(st, src);  // the lists, for the next copy
//
// A source whose lists came back from the last snapshot of the same view
// (TakeBack) gets only the records the view's change log names since the
// last copy, and the own user's, which the client changes in place: on a
// large server one change costs one record, not all of them. Any other
// source gets every record. The two give the same snapshot.
#pragma once

#include <cstdint>

#include "client/core/config/settings.h"
#include "client/core/session/snapshot.h"
#include "client/core/session/view.h"

namespace voxharbor::core {

// CopyView copies the view into src; prefsRev is the revision of the
// settings' Users (each change moves it on).
void CopyView(const View& v, const Settings& settings, uint64_t prefsRev, SnapshotSource& src);

}  // namespace voxharbor::core
