#include "client/core/client.h"
#include "client/core/client_screen_host.h"

#include <cstdlib>

#include "base/files.h"
#include "client/core/config/config_modes.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {

namespace {

using namespace std::chrono_literals;

constexpr const char* kPlatform = "linux/amd64";

// userConfigDir follows the XDG base-directory rule: $XDG_CONFIG_HOME when
// set, else $HOME/.config.
base::Result<std::string> userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return base::NewError("path in $XDG_CONFIG_HOME is relative");
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return base::NewError("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return std::string(home) + "/.config";
}

void fillDuration(base::Duration& d, base::Duration def) {
  if (d <= base::Duration::zero()) d = def;
}

}  // namespace

Client::Client(Options opts)
    : opts_(std::move(opts)), events_(opts_.Emitter, opts_.Logger), gates_(*opts_.clock) {}

base::Result<std::unique_ptr<Client>> Client::New(Options opts) {
  // 1. Defaults.
  if (!opts.Logger.handler()) opts.Logger = base::DefaultLogger();
  if (!opts.Emitter) opts.Emitter = std::make_shared<NopEmitter>();
  if (!opts.clock) opts.clock = &base::SystemClock();
  if (!opts.readFile) {
    opts.readFile = [](const std::string& path) { return base::ReadRegularFile(path); };
  }
  if (!opts.readRetries) opts.readRetries = std::vector<base::Duration>{100ms, 250ms};
  fillDuration(opts.tick, 1s);
  fillDuration(opts.engineLinger, 3s);
  fillDuration(opts.engineRetry, 10s);
  fillDuration(opts.whisperDebounce, 100ms);
  fillDuration(opts.saveDelay, 400ms);
  fillDuration(opts.shutdownWait, 3s);
  fillDuration(opts.noticeDelay, 3s);
  fillDuration(opts.downloadStall, 60s);
  fillDuration(opts.handshakeLimit, 10s);

  std::unique_ptr<Client> c(new Client(std::move(opts)));
  if (base::Error err = c->init()) return err;
  return c;
}

base::Error Client::init() {
  const base::Logger& log = opts_.Logger;

  // 2. The folder, readable by the user only; from here on the options
  // hold the one in use.
  if (opts_.ConfigDir.empty()) {
    auto base = userConfigDir();
    if (!base.ok()) return base::Wrap("config dir", base.error());
    opts_.ConfigDir = *base + "/voxharbor";
  }
  const std::string& dir = opts_.ConfigDir;
  if (base::Error err = base::MakeDirs(dir, base::kPrivateDirMode)) {
    return base::Wrap("config dir", err);
  }
  // Private also when it was there before with looser modes (restored
  // from a backup, unpacked by a dotfile manager).
  ModeRepair modes = TightenConfigModes(dir);
  if (!modes.changed.empty()) {
    std::string paths;
    for (const std::string& p : modes.changed) paths += (paths.empty() ? "" : ", ") + p;
    log.Warn("configuration was open to other users; made private", {{"paths", paths}});
  }
  if (modes.err) log.Warn("configuration modes not tightened", {{"err", modes.err}});

  // 3. State that the loops need; the sound queue, kicks and maps are
  // members made with the object. The state publisher comes first: the
  // components made next mark their changes with it.
  ctx_ = base::WithCancel(base::Background());
  initState();

  // 4. The session, voice, screen sharing, chat and the file endpoint's
  // operations with the file cache (which lives as long as the client,
  // across sessions).
  initSession();
  initVoice();
  initScreen();
  initChat();
  initFiles();

  // 5. The files.
  initConfig();
  loadConfig();

  // 6. Hotkeys.
  initHotkeys();

  // 7. The loops.
  tasks_.Go([this] { state_->Loop(); });
  tasks_.Go([this] { tickLoop(); });
  tasks_.Go([this] { voice_->SoundLoop(); });
  tasks_.Go([this] { voice_->TalkLoop(); });

  // 8. Start-up notices.
  std::vector<Notification> notes = startup_.Notes();
  if (!notes.empty()) {
    tasks_.Go([this, notes = std::move(notes)] {
      StartupNotices::Send(notes, ctx_.ctx, opts_.noticeDelay, *opts_.clock, events_);
    });
  }
  return {};
}

Client::~Client() {
  Shutdown();
  // Event handlers of links still closing, then timer functions of the
  // core (engine linger and retry, media checks, whisper updates) that
  // already fired, finish first; later ones find their gate shut and do
  // nothing.
  gates_.Shut();
  // Tasks left behind by Shutdown (an emitter that blocked) and a deferred
  // save still sending its notice use this object; it cannot go away
  // before they end.
  tasks_.Wait();
  if (config_) config_->WaitSaveCallbacks();
}

void Client::loadConfig() {
  {
    std::lock_guard lk(mu_);
    config_->LoadLocked();
    session_->SelfLocked().nick = config_->SettingsLocked().Nick;
    voice_->InitAudioStatusLocked();
  }
  startup_.FlushLogs(opts_.Logger);
}

void Client::tickLoop() {
  base::Ticker ticker(opts_.tick, *opts_.clock);
  while (!ticker.Wait(ctx_.ctx)) {
    voice_->CheckAFK();
    voice_->EmitStats();
  }
  ticker.Stop();
}

void Client::run(Effects fx) {
  if (fx.sync || !fx.removed.empty()) voice_->SyncAudio();
  if (EnginePtr eng = voice_->Engine()) {
    for (uint32_t s : fx.ended) eng->EndSpeaker(s);
  }
  if (fx.whisper) voice_->ScheduleWhisper();
  for (const Sound& s : fx.sounds) voice_->PlaySound(s);
  for (const EmitItem& e : fx.emits) events_.Emit(e.event, e.data);
  for (const Notification& n : fx.notes) events_.Notify(n);
  if (fx.talking) voice_->EmitTalking();
  for (auto& fn : fx.deferred) {
    if (fn) fn();
  }
}

// ---- Info, Shutdown ----

AppInfo Client::Info() const {
  AppInfo info;
  info.Version = opts_.Version;
  info.Commit = opts_.Commit;
  info.Platform = kPlatform;
  info.ConfigDir = opts_.ConfigDir;
  info.Hotkeys = hotkeys_->Status();
  return info;
}

void Client::Shutdown() {
  std::call_once(shutOnce_, [this] {
    // 1. From here on nothing is emitted and no deferred save is armed.
    events_.Close();
    // 2. Ends the loops and an unsent start-up notice list (none when New
    // failed before making the context).
    if (ctx_.cancel) ctx_.cancel();
    // 3.-4.
    Disconnect();
    if (screen_) screen_->Close();
    // 5.-6. A capture in progress, then the hotkey manager.
    if (hotkeys_) hotkeys_->Close();
    // 7. The level meter and a pending deferred save.
    {
      std::lock_guard lk(mu_);
      if (voice_) voice_->StopMeterLocked();
      if (config_) config_->StopSaveTimerLocked();
    }
    // 8.-9.
    if (voice_) voice_->CloseEngine();
    tasks_.Close();
    // 10. A blocked emitter must not hold the quit.
    if (!tasks_.WaitFor(opts_.shutdownWait)) {
      opts_.Logger.Warn(
          "shutdown: background work still busy (event emitter blocked?); not waiting");
    }
    // 11.-12. A deferred save that is running, then what is still dirty
    // is written now.
    if (config_) config_->SaveAtShutdown();
  });
}

}  // namespace voxharbor::core
