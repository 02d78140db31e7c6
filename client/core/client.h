// Client: the client core. One per process, made by Client::New from
// Options (options.h) when the shell starts and ended by Shutdown when it
// quits; every event goes to the Emitter (emitter.h) of the options.
//
//   core::Options opts;
//   opts.ConfigDir = dir;                  // empty: "voxharbor" in the XDG config folder
//   opts.Emitter = shell;                  // receives every event
//   opts.Version = "0.2.0";
//   auto client = core::Client::New(std::move(opts));
//   if (!client.ok()) { ... "config dir: ..." ... }
//   (*client)->UpdateSettings(s);
//   (*client)->Shutdown();                 // once; later calls do nothing
//
// The client owns the configuration folder (its files are the
// Configuration component's, config/configuration.h), the one client lock
// that guards the core's state, the core's background tasks, and the path
// by which every event reaches the user interface.
//
// Locks, in the order they may be taken (a lock is taken only while those
// after it in this list are not held):
//   1. the event gates (CallbackGates, callback_gates.h), held shared
//      while an event handler or a core timer function runs;
//   2. the configuration's save lock (saveMu_ of Configuration: file saves
//      and identity replacement), the voice component's engine lock and
//      talk lock (engMu_, talkMu_ of VoiceComponent), the hotkey
//      component's apply lock (applyMu_ of HotkeyControl: handing bindings
//      to the hotkey manager) and the screen probe's lock (mu of
//      ScreenProbe, screen/screen_state.h: held while the probe hands its
//      back end over);
//   3. mu_, the client lock;
//   4. leaf locks, under which no other lock is taken: the
//      configuration's save-counter lock (saveWGMu_, taken under mu_ when a
//      save is armed), the task starter's lock (in tasks_), the hotkey
//      component's capture lock (capMu_ of HotkeyControl) and the locks
//      inside the media inbox, the file cache and the file endpoint's
//      handle pool.
// The session's file-token lock (tokenMu of Session, session/session.h) is
// held across a token request and never with mu_.
//
// Methods ending in Locked run with mu_ held; so do those of the
// components that keep their state under mu_ (Configuration,
// SessionComponent, ScreenSharing, Chat, VoiceComponent, StatePublisher)
// and of the start-up notices (StartupNotices), whose other methods take
// it. No user callback, emit or request is ever made while mu_ is held:
// handlers collect that work in an Effects record that run() carries out
// after unlocking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/task_group.h"
#include "client/core/app_info.h"
#include "client/core/callback_gates.h"
#include "client/core/chat/chat.h"
#include "client/core/config/bookmark.h"
#include "client/core/config/configuration.h"
#include "client/core/config/identity.h"
#include "client/core/config/settings.h"
#include "client/core/effects.h"
#include "client/core/emitter.h"
#include "client/core/errors.h"
#include "client/core/event_sender.h"
#include "client/core/files/file_serve.h"
#include "client/core/files/files.h"
#include "client/core/hosted.h"
#include "client/core/hotkeys/hotkey_control.h"
#include "client/core/hotkeys/hotkeys.h"
#include "client/core/options.h"
#include "client/core/screen/screen.h"
#include "client/core/screen/screen_sharing.h"
#include "client/core/session/conn_state.h"
#include "client/core/session/session_component.h"
#include "client/core/session/snapshot.h"
#include "client/core/session/state_publisher.h"
#include "client/core/startup_notices.h"
#include "client/core/voice/voice.h"
#include "client/core/voice/voice_component.h"

namespace voxharbor::core {

class Client {
 public:
  // New makes the client: fills the option defaults, makes the
  // configuration folder (0700), prepares screen sharing, loads the
  // configuration files, makes the hotkey manager and starts the core's
  // loops. Fails only with "config dir: ..." when the folder cannot be
  // found or made; damaged or unreadable files never make it fail.
  static base::Result<std::unique_ptr<Client>> New(Options opts);

  // The destructor shuts the client down when that has not happened, then
  // waits for tasks that Shutdown had to leave behind (they still use the
  // object): REQUIRES that a blocked emitter is eventually released.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Shutdown ends the client; only the first call has an effect. After it
  // the object stays valid: readers keep working, emits are dropped and
  // the operations that check the flag fail with kErrShutDown.
  void Shutdown();

  // Info: version, commit, platform, configuration folder and the hotkey
  // status (a fallback status without a manager).
  AppInfo Info() const;

  // ---- settings and per-user preferences (client_config.cpp, config/) ----
  // GetSettings: a deep copy of the current settings.
  Settings GetSettings() const;
  // UpdateSettings normalises and stores new settings. A section the
  // caller left out (the screen section, the screen-stop bindings) keeps its
  // stored value. Emits "settings" when normalisation changed the input.
  base::Error UpdateSettings(const Settings& in);
  // FlushSettings writes the dirty files and "settings.json" now.
  base::Error FlushSettings();
  base::Error SetUserVolume(const std::string& uid, float volume);
  base::Error SetUserLocalMute(const std::string& uid, bool muted);
  base::Error SetUserNote(const std::string& uid, const std::string& note);
  // PreviewUserVolume changes a user's playback volume now without storing
  // it (only while an audio engine runs).
  void PreviewUserVolume(const std::string& uid, float volume);

  // ---- bookmarks (client_config.cpp, config/) ----
  std::vector<Bookmark> GetBookmarks() const;
  SavedBookmark SaveBookmark(Bookmark b);
  base::Error DeleteBookmark(const std::string& id);

  // ---- identity (client_config.cpp, config/) ----
  core::Identity Identity() const;
  base::Result<std::string> ExportIdentity() const;
  base::Error ImportIdentity(const std::string& text);
  base::Error RegenerateIdentity();

  // ---- hotkeys (client_hotkeys.cpp, hotkeys/) ----
  // CaptureHotkey records one key combination within 15 s (a capture in
  // progress is cancelled first) and emits it as "hotkey:capture".
  // kErrHotkeysUnavailable without a manager; kErrShutDown, kErrNoKeyInTime,
  // kErrCaptureCanceled, or the manager's own error.
  base::Result<Binding> CaptureHotkey();
  // CancelCaptureHotkey cancels a capture in progress.
  void CancelCaptureHotkey();
  // RequestHotkeyPermission asks the manager for the input-device right.
  void RequestHotkeyPermission();
  // HotkeyName: the label of a key code for display (the keyboard layout's
  // character for a character key where X11 gives one, else the English
  // name); works without a manager. HotkeyNames names a list in order.
  std::string HotkeyName(Code c) const;
  std::vector<std::string> HotkeyNames(const std::vector<Code>& codes) const;

  // ---- screen capture sources (client_screen.cpp) ----
  // ScreenSources lists what can be shared (never a missing list);
  // kErrScreenUnsupported when capture cannot work here.
  base::Result<std::vector<ScreenSource>> ScreenSources(bool thumbnails);
  // ScreenForget forgets a remembered choice of the back end.
  base::Error ScreenForget(const std::string& sourceID);

  // ---- screen sharing (client_screen.cpp, screen/) ----
  // ScreenShare registers an own share and starts its task; returns its
  // local number at once, before the capture starts. Errors, first that
  // applies: kErrScreenUnsupported, kErrInvalidSource, kErrNotConnected,
  // kErrScreenUnavailable, kErrTooManyShares.
  base::Result<uint32_t> ScreenShare(const ScreenShareRequest& req);
  // ScreenStop stops one own share (kErrShareNotFound when unknown);
  // ScreenStopAll stops every one and forgets the shares lost with a
  // connection; always succeeds.
  base::Error ScreenStop(uint32_t local);
  base::Error ScreenStopAll();
  // ScreenWatch sets the complete list of watched screens (at most 32
  // known ids, in order) and waits for the server's reply.
  base::Error ScreenWatch(const std::vector<uint32_t>& ids);
  // VideoIPC: the local video relay's address for the web UI.
  base::Result<IPCInfo> VideoIPC();
  // ScreenReady closes once the capture back end has been made (it is made
  // on its own thread while the client starts) and "screenSupported" of the
  // state tells whether sharing works on this system.
  const base::Signal& ScreenReady() const;

  // ---- session (client_session.cpp, session/) ----
  // Connect ends the current session and starts a new one; returns once
  // the first connect attempt succeeded or failed (its error unchanged:
  // the address error, a DialError, a CertChangedError, the server's
  // Error). A lost link is then replaced in the background.
  base::Error Connect(const ConnectRequest& req);
  // Reconnect: Connect with the current or last request.
  base::Error Reconnect();
  // Disconnect ends the current session without error; safe at any moment
  // (during a dial, a reconnect wait, while connected).
  void Disconnect();
  // TrustCertificate pins a fingerprint for an address and retries the
  // connect that was refused because that server's certificate changed.
  base::Error TrustCertificate(const std::string& address, const std::string& fingerprint);

  // ---- the state snapshot (client_snapshot.cpp, session/state_publisher.h) ----
  // GetState: the snapshot as the user interface sees it now.
  State GetState();

  // ---- own state (client_session.cpp, session/own_state.cpp) ----
  // Each changes the local state at once and then tells the server (when
  // connected), waiting for its reply.
  base::Error SetMuted(bool on);
  base::Error SetDeaf(bool on);
  base::Error SetAway(bool on, const std::string& message);
  base::Error SetStatus(const std::string& text);
  base::Error SetNick(const std::string& nick);
  base::Error SetEchoTest(bool on);

  // ---- server operations (client_session.cpp, session/server_ops.cpp) ----
  // Each fails with kErrNotConnected without a link, else with the
  // server's Error, "<type>: request timed out" or the link's end.
  base::Error JoinChannel(uint64_t id, const std::string& password);
  base::Result<proto::Channel> CreateChannel(proto::ChannelSpec spec);
  base::Result<proto::Channel> EditChannel(proto::ChannelEdit edit);
  base::Error DeleteChannel(uint64_t id);
  base::Result<proto::UserDetails> UserInfo(uint32_t sid);
  base::Error Poke(uint32_t sid, const std::string& message);
  base::Error Kick(uint32_t sid, bool fromServer, const std::string& reason);
  base::Error Ban(proto::BanReq req);
  base::Error Unban(uint64_t id);
  base::Result<std::vector<proto::Ban>> BanList();
  base::Error MoveUser(uint32_t sid, uint64_t channel);
  base::Error ServerMute(uint32_t sid, bool muted);
  base::Error SetRole(const std::string& uid, const proto::Role& role);
  base::Error EditServer(const proto::ServerEdit& edit);
  base::Result<proto::Role> UsePrivilegeKey(const std::string& key);
  base::Result<proto::Token> CreatePrivilegeKey(const proto::Role& role);

  // ---- files and avatars (client_files.cpp, files/) ----
  // UploadFile, FileName, DownloadFile: the server's file endpoint
  // (files.h); each fails with kErrNotConnected without a link.
  base::Result<proto::Attachment> UploadFile(std::string_view name, std::string_view data);
  base::Result<std::string> FileName(const std::string& id);
  DownloadResult DownloadFile(const std::string& id, int64_t max, const DownloadWriter& write);
  // ServeFile answers a "/srvfile/" request of the web view; FileHandler
  // is that function for the shell's scheme handler. Any thread.
  void ServeFile(FileResponseWriter& w, const FileRequest& r);
  std::function<void(FileResponseWriter&, const FileRequest&)> FileHandler();
  // SetAvatar turns a picture into the 128x128 PNG avatar, uploads it and
  // announces it; ClearAvatar removes the avatar. kErrNotImage,
  // kErrImageTooLarge (avatar_image.h), the upload's and the server's
  // errors; name only appears in the log.
  base::Error SetAvatar(std::string_view name, std::string_view data);
  base::Error ClearAvatar();

  // ---- voice (client_voice.cpp, voice/) ----
  // SetMicTest: the microphone test plays the own voice back and sends
  // nothing; it keeps an engine running without a session.
  void SetMicTest(bool on);
  // SetMeter: the level meter emits "meter" every 33 ms while the levels
  // change (every 250 ms while they stay the same).
  void SetMeter(bool on);
  // ListAudioDevices: the audio devices for the settings page (through a
  // temporary engine that is never started when none runs).
  base::Result<Devices> ListAudioDevices();
  // RecheckAudio: tries the audio system and the devices again now.
  void RecheckAudio();

  // ---- chat (client_chat.cpp, chat/) ----
  // SendChat checks and sends one message and gives it as the server
  // stored it. A send of unknown outcome fails with NotConfirmed(cause)
  // and is resent in the background until "chat:message" with its nonce or
  // one "chat:unsent" settles it. Check errors: "invalid chat target",
  // "empty message", or the Error {"invalid", ...} of the server's kind.
  base::Result<proto::ChatMessage> SendChat(proto::ChatSend req);
  // LoadChatHistory asks for the 50 messages before `before` (0: the
  // newest), files them under target and gives them ids ascending.
  base::Result<proto::ChatHistory> LoadChatHistory(proto::ChatTarget target, uint64_t before);
  // CachedChat: the cached log of a chat, ids ascending (never missing).
  std::vector<proto::ChatMessage> CachedChat(const proto::ChatTarget& target);
  // MarkRead clears the chat's unread and mention counts.
  void MarkRead(const proto::ChatTarget& target);
  // SendTyping tells the server the user types here, at most every 3 s.
  void SendTyping(const proto::ChatTarget& target);
  base::Error EditChat(uint64_t id, const std::string& text);
  base::Error DeleteChat(uint64_t id);
  // ReactChat: a time-out gives NotConfirmed(cause); reactions are never
  // resent.
  base::Error ReactChat(uint64_t id, const std::string& emoji, bool on);
  // OpenDM / CloseDM keep the list of open direct-message conversations.
  void OpenDM(const std::string& uid, const std::string& nick);
  void CloseDM(const std::string& uid);

  // ConfigDir: the configuration folder in use.
  const std::string& ConfigDir() const { return opts_.ConfigDir; }

 private:
  friend class ClientPeer;  // the tests' one way in (core_test_util.h)

  explicit Client(Options opts);

  // ---- construction, loops, effects (client.cpp) ----
  base::Error init();
  void loadConfig();
  void tickLoop();
  // run carries out what a handler collected under mu_, after unlocking.
  void run(Effects fx);

  // Each init<Component> makes one component with its host, the class
  // that is all the component reaches of the client (client_<component>.cpp).
  void initState();
  void initSession();
  void initVoice();
  void initScreen();
  void initChat();
  void initFiles();
  void initConfig();
  // initHotkeys also starts the component; hotkeyTargets is what the
  // actions of its event loop act on.
  void initHotkeys();
  class snapshotHost;
  class sessionHost;
  class voiceHost;
  class screenHost;
  class chatHost;
  class filesHost;
  class configHost;
  class hotkeyHost;
  class hotkeyTargets;

  // soundLocked adds a sound to fx when the settings enable it.
  void soundLocked(Effects& fx, const char* name) const;
  // snapshotSourceLocked fills src with the copy the snapshot is built
  // from (client_snapshot.cpp).
  void snapshotSourceLocked(SnapshotSource& src) const;

  // The options with every default filled in (New), the configuration
  // folder in use among them (init).
  Options opts_;
  EventSender events_;
  CallbackGates gates_;
  base::CancelableContext ctx_;  // ended by Shutdown: the loops' context
  base::TaskGroup tasks_;        // the tracked task starter
  std::once_flag shutOnce_;

  mutable std::mutex mu_;  // the client lock

  // The notices and held logs of loading the configuration (under mu_).
  StartupNotices startup_{mu_};

  // The components, each made in init and held with its host (Hosted,
  // hosted.h: the host goes after its component). A component is null
  // when init failed before making it. They go in the reverse order of
  // this list: the state publisher, which the others mark their changes
  // with, and the session and the configuration, which the others read,
  // last; screen sharing and chat first.
  Hosted<SnapshotHost, StatePublisher> state_;
  Hosted<SessionHost, SessionComponent> session_;
  Hosted<ConfigHost, Configuration> config_;
  Hosted<VoiceHost, VoiceComponent> voice_;
  Hosted<HotkeyHost, HotkeyControl> hotkeys_;
  Hosted<FilesHost, Files> files_;
  Hosted<ScreenHost, ScreenSharing> screen_;
  Hosted<ChatHost, Chat> chat_;
};

}  // namespace voxharbor::core
