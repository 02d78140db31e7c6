// The operations of the application service that the page can call, in the
// service's order. HotkeyName has no binding: the page asks for names in
// batches with HotkeyNames.
export const METHODS = [
  'Info', 'Identity', 'ExportIdentity', 'ImportIdentity', 'RegenerateIdentity',
  'GetSettings', 'UpdateSettings', 'FlushSettings',
  'GetBookmarks', 'SaveBookmark', 'DeleteBookmark',
  'Connect', 'Reconnect', 'Disconnect', 'TrustCertificate', 'GetState',
  'SetMuted', 'SetDeaf', 'SetAway', 'SetStatus', 'SetNick', 'SetEchoTest', 'SetMicTest', 'SetMeter',
  'SetAvatar', 'ClearAvatar', 'PickAvatar',
  'JoinChannel', 'CreateChannel', 'EditChannel', 'DeleteChannel',
  'SetUserVolume', 'PreviewUserVolume', 'SetUserLocalMute', 'SetUserNote',
  'UserInfo', 'Poke',
  'SendChat', 'EditChat', 'DeleteChat', 'ReactChat', 'LoadChatHistory', 'CachedChat', 'MarkRead', 'SendTyping',
  'OpenDM', 'CloseDM', 'UploadData', 'PickAndUpload', 'SaveAttachment',
  'Kick', 'Ban', 'Unban', 'BanList', 'MoveUser', 'ServerMute', 'SetRole', 'EditServer',
  'UsePrivilegeKey', 'CreatePrivilegeKey',
  'ScreenSources', 'ScreenForget', 'ScreenShare', 'ScreenStop', 'ScreenStopAll', 'ScreenWatch', 'VideoIPC',
  'ListAudioDevices', 'CaptureHotkey', 'CancelCaptureHotkey', 'RecheckAudio', 'HotkeyNames', 'RequestHotkeyPermission',
  'OpenURL', 'OpenPrivacySettings', 'FirewallStatus', 'FixFirewall', 'CopyText',
  'SetAutostart', 'Autostart', 'Quit', 'SetUILanguage', 'HideWindow',
] as const;

export type MethodName = (typeof METHODS)[number];

/** Events the page subscribes to at boot ("hotkey:capture" is not one of them). */
export const EVENTS = [
  'state', 'talking', 'chat:message', 'chat:updated', 'chat:unsent', 'chat:typing',
  'meter', 'stats', 'notify', 'cert', 'devices', 'settings',
] as const;

/** Results that may arrive as null and that the page reads as lists. */
export const NULL_LISTS: Partial<Record<MethodName, (r: unknown) => unknown>> = {
  GetBookmarks: (r) => r ?? [],
  CachedChat: (r) => r ?? [],
  BanList: (r) => r ?? [],
  ScreenSources: (r) => r ?? [],
  HotkeyNames: (r) => r ?? [],
  LoadChatHistory: (r) => ({ ...((r as object) ?? {}), messages: (r as { messages?: unknown })?.messages ?? [] }),
  ListAudioDevices: (r) => ({
    ...((r as object) ?? {}),
    inputs: (r as { inputs?: unknown })?.inputs ?? [],
    outputs: (r as { outputs?: unknown })?.outputs ?? [],
  }),
  FirewallStatus: (r) => ({ ...((r as object) ?? {}), blockRules: (r as { blockRules?: unknown })?.blockRules ?? [] }),
};

/** Operations whose argument at the given place is bytes, sent as Base64 text. */
export const BYTE_ARGS: Partial<Record<MethodName, number>> = { SetAvatar: 1, UploadData: 1 };
