// The platform family, for the settings texts that differ per platform.
import { appStore } from '../../app/appStore';

/** The platform family from the application information, for platform-specific texts. */
export function platformKind(): 'windows' | 'mac' | 'other' {
  const p = String(appStore.getState().info?.platform ?? '').toLowerCase();
  if (p.startsWith('win')) return 'windows';
  if (p.startsWith('darwin') || p.startsWith('mac')) return 'mac';
  return 'other';
}
