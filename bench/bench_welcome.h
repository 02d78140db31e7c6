// The welcome the benchmarks' fake servers send: the own user's session in
// "Bench server", whose one channel "Lobby" (id 1) is the default. The
// benchmark adds the users it needs.
#pragma once

#include <cstdint>

#include "proto/messages.h"

namespace voxharbor::bench {

inline proto::Welcome LobbyWelcome(uint32_t self) {
  proto::Welcome w;
  w.Session = self;
  w.Role = "user";
  w.Server.Name = "Bench server";
  w.Server.DefaultChannel = 1;
  proto::Channel lobby;
  lobby.ID = 1;
  lobby.Name = "Lobby";
  lobby.Default = true;
  w.Channels = {lobby};
  return w;
}

}  // namespace voxharbor::bench
