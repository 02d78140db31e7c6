// Colours and initials derived from a user id or nick (avatars, nicks).
const HUES = [210, 255, 285, 320, 350, 15, 35, 150, 175, 195];

/** FNV-1a-32 over UTF-16 code units. */
export function fnv1a32(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function hueOf(text: string): number {
  return HUES[fnv1a32(text) % 10];
}

// Dark enough for the white initials to keep a 4.5:1 contrast on every hue.
export const avatarColour = (idOrNick: string): string => `hsl(${hueOf(idOrNick)}, 55%, 38%)`;
/** Nick text colour; the lightness comes from the theme. */
export const nickColour = (idOrNick: string): string => `hsl(${hueOf(idOrNick)}, 70%, var(--nick-l))`;

export function initials(nick: string): string {
  const parts = nick.trim().split(/[\s._-]+/).filter(Boolean);
  if (parts.length === 0) return '?';
  if (parts.length === 1) return Array.from(parts[0]).slice(0, 2).join('').toUpperCase();
  return (Array.from(parts[0])[0] + Array.from(parts[1])[0]).toUpperCase();
}
