// What keeps the microphone or the speakers from working, read from the audio
// status and the device list.
import type { AudioStatus, Devices } from '../backend/types';

export type MicProblem = 'consent' | 'missing' | 'unavailable' | 'permission' | undefined;
export type SpeakerProblem = 'missing' | 'unavailable' | 'engine' | undefined;

export function micProblem(a: AudioStatus | undefined, devices: Devices | undefined): MicProblem {
  if (a?.noConsent) return 'consent';
  switch (a?.problem) {
    case 'no_capture_device':
      return 'missing';
    case 'capture_unavailable':
    case 'engine_unavailable':
      return 'unavailable';
    case 'consent':
      return 'consent';
    case 'permission':
      return 'permission';
  }
  if (!a?.input && devices && devices.inputs.length === 0) return 'missing';
  return undefined;
}

export function speakerProblem(a: AudioStatus | undefined): SpeakerProblem {
  switch (a?.problem) {
    case 'no_playback_device':
      return 'missing';
    case 'playback_unavailable':
      return 'unavailable';
    case 'engine_unavailable':
      return 'engine';
  }
  return undefined;
}
