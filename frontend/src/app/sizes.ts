// The sidebar width and the streams/chat split: defaults, limits and the stored
// split.
export const SIDEBAR_DEFAULT = 272;
export const SIDEBAR_MIN = 220;

export function sidebarMax(windowWidth: number): number {
  return Math.max(SIDEBAR_MIN, Math.min(520, windowWidth - 400));
}

export function clampSidebar(w: number, windowWidth: number): number {
  return Math.max(SIDEBAR_MIN, Math.min(sidebarMax(windowWidth), w));
}

export const SPLIT_KEY = 'voxharbor.streamSplit';
export const SPLIT_DEFAULT = 0.62;

export function clampSplit(v: number): number {
  return Math.max(0.2, Math.min(0.9, v));
}

export function readSplit(): number {
  try {
    const v = Number(window.localStorage.getItem(SPLIT_KEY));
    return Number.isFinite(v) && v > 0 ? clampSplit(v) : SPLIT_DEFAULT;
  } catch {
    return SPLIT_DEFAULT;
  }
}

export function writeSplit(v: number): void {
  try {
    window.localStorage.setItem(SPLIT_KEY, clampSplit(v).toFixed(3));
  } catch {
    /* storage failures are ignored */
  }
}
