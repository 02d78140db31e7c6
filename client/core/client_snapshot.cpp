// The client's state snapshot: the copy of every component's part that the
// "state" event is built from, and the StatePublisher that pushes it, which
// reaches the client through snapshotHost.
#include "client/core/client.h"
#include "client/core/client_snapshot_host.h"
#include "client/core/session/snapshot_copy.h"

namespace voxharbor::core {

void Client::initState() {
  state_.host = std::make_unique<snapshotHost>(*this);
  StatePublisher::Options o;
  o.mu = &mu_;
  o.host = state_.host.get();
  o.log = opts_.Logger;
  o.clock = opts_.clock;
  o.ctx = ctx_.ctx;
  state_.component = std::make_unique<StatePublisher>(std::move(o));
}

// snapshotSourceLocked fills all of src but the revision, which the
// publisher sets, assigning into the records its lists already hold: the
// state loop hands the lists of each snapshot back, so once it has run the
// copy under the lock takes only the records changed since (CopyView,
// session/snapshot_copy.h) and allocates no more than the short list of
// their keys and the records that are new.
void Client::snapshotSourceLocked(SnapshotSource& src) const {
  const Settings& settings = config_->SettingsLocked();
  const SelfState& self = session_->SelfLocked();
  src.conn = session_->ConnLocked();
  src.connected = session_->CurrentLocked() && src.conn.Status == kStatusConnected;
  // The view's records: those changed since the last snapshot, when src
  // holds its lists.
  CopyView(session_->ViewLocked(), settings, config_->PrefsRevLocked(), src);
  src.uid = config_->UIDLocked();
  src.nick = self.nick;
  src.muted = self.muted;
  src.deaf = self.deaf;
  src.away = self.away;
  src.awayMsg = self.awayMsg;
  src.status = self.status;
  src.echo = self.echo;
  src.micTest = voice_->MicTestLocked();
  src.transmitMode = settings.Audio.TransmitMode;
  chat_->SnapshotLocked(src);
  src.audio = voice_->ShownAudioLocked();
  src.screens.clear();
  src.myShares.clear();
  screen_->SnapshotLocked(src);
}

State Client::GetState() { return state_->Get(); }

}  // namespace voxharbor::core
