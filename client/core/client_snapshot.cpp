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
  o.log = log_;
  o.clock = clock_;
  o.ctx = ctx_;
  state_.component = std::make_unique<StatePublisher>(std::move(o));
}

void Client::snapshotSourceLocked(SnapshotSource& src) const {
  src.conn = connLocked();
  src.connected = currentLocked() && connLocked().Status == kStatusConnected;
  // The view's records: those changed since the last snapshot, when src
  // holds its lists.
  CopyView(viewLocked(), settingsLocked(), config_->PrefsRevLocked(), src);
  src.uid = uidLocked();
  src.nick = selfLocked().nick;
  src.muted = selfLocked().muted;
  src.deaf = selfLocked().deaf;
  src.away = selfLocked().away;
  src.awayMsg = selfLocked().awayMsg;
  src.status = selfLocked().status;
  src.echo = selfLocked().echo;
  src.micTest = voice_->MicTestLocked();
  src.transmitMode = settingsLocked().Audio.TransmitMode;
  chat_->SnapshotLocked(src);
  src.audio = voice_->ShownAudioLocked();
  src.screens.clear();
  src.myShares.clear();
  screen_->SnapshotLocked(src);
}

State Client::GetState() { return state_->Get(); }

}  // namespace voxharbor::core
