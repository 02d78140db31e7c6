// The client's settings, bookmark and identity operations forward to its
// Configuration component, which reaches the rest of the client through
// configHost.
#include "client/core/client.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {

// The Locked calls run under mu_, which the component's caller holds.
class Client::configHost final : public ConfigHost {
 public:
  explicit configHost(Client& c) : c_(c) {}

  // Hands the record to the start-up notices, which hold it, instead of writing to the logger
  // while mu_ is held.
  void logLocked(base::Level level, std::string msg, std::vector<base::Attr> args) override {
    c_.startup_.LogLocked(level, std::move(msg), std::move(args));
  }
  void startupNoteLocked(Notification n) override { c_.startup_.NoteLocked(std::move(n)); }
  void markDirtyLocked() override { c_.state_->MarkDirtyLocked(); }
  // Without a session the own state shows the nick from the settings, so it is copied there and
  // the snapshot marked as changed.
  void nickChangedLocked(const std::string& nick) override {
    if (c_.session_->CurrentLocked()) return;  // a session shows the nick the server gave
    c_.session_->SelfLocked().nick = nick;
    c_.state_->MarkDirtyLocked();
  }
  bool closed() const override { return c_.events_.Closed(); }
  // This and emitSettings emit at once, so they must be called with mu_ released.
  void notify(const Notification& n) override { c_.events_.Notify(n); }
  void emitSettings(const Settings& s) override { c_.events_.EmitValue("settings", s); }
  // Needs mu_ free and the new settings already stored: the hotkey component's applyMu_ ranks
  // before mu_, and hotkeyHost::hotkeySettings locks mu_ itself to read the bindings.
  void applyHotkeys() override { c_.hotkeys_->Apply(); }
  // The engine is updated before the whisper work is scheduled, because whisper keys act on that
  // engine. The voice component's engMu_ and talkMu_ rank before mu_, so mu_ must not be held.
  void settingsApplied() override {
    c_.voice_->UpdateEngine();
    c_.voice_->ScheduleWhisper();
  }
  void prefsApplied() override { c_.voice_->SyncAudio(); }
  void disconnect() override { c_.Disconnect(); }

 private:
  Client& c_;
};

// The host has to exist before the component, which keeps working through the raw pointer passed
// in o.host.
void Client::initConfig() {
  config_.host = std::make_unique<configHost>(*this);
  Configuration::Options o;
  o.mu = &mu_;
  o.host = config_.host.get();
  o.log = opts_.Logger;
  o.clock = opts_.clock;
  o.dir = opts_.ConfigDir;
  o.readFile = opts_.readFile;
  // The dereference relies on New having filled in the option defaults; readRetries must hold a
  // value by now.
  o.readRetries = *opts_.readRetries;
  o.writeInject = opts_.writeInject;
  o.saveDelay = opts_.saveDelay;
  config_.component = std::make_unique<Configuration>(std::move(o));
}

Settings Client::GetSettings() const { return config_->GetSettings(); }

// What follows from a change outside the configuration, such as new hotkey bindings or an engine
// update, comes back into the client through configHost.
base::Error Client::UpdateSettings(const Settings& in) { return config_->UpdateSettings(in); }

base::Error Client::FlushSettings() { return config_->FlushSettings(); }

base::Error Client::SetUserVolume(const std::string& uid, float volume) {
  return config_->SetUserVolume(uid, volume);
}

base::Error Client::SetUserLocalMute(const std::string& uid, bool muted) {
  return config_->SetUserLocalMute(uid, muted);
}

base::Error Client::SetUserNote(const std::string& uid, const std::string& note) {
  return config_->SetUserNote(uid, note);
}

std::vector<Bookmark> Client::GetBookmarks() const { return config_->GetBookmarks(); }

SavedBookmark Client::SaveBookmark(Bookmark b) { return config_->SaveBookmark(std::move(b)); }

base::Error Client::DeleteBookmark(const std::string& id) { return config_->DeleteBookmark(id); }

// The return type is qualified because inside Client the plain name Identity means this method.
core::Identity Client::Identity() const { return config_->Identity(); }

base::Result<std::string> Client::ExportIdentity() const { return config_->ExportIdentity(); }

base::Error Client::ImportIdentity(const std::string& text) {
  return config_->ImportIdentity(text);
}

base::Error Client::RegenerateIdentity() { return config_->RegenerateIdentity(); }

}  // namespace voxharbor::core
