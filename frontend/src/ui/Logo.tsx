// The application's mark and word mark.
export function LogoMark({ size = 28 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden className="logo-mark">
      <rect x="11" y="26" width="6" height="12" rx="3" />
      <rect x="23" y="18" width="6" height="28" rx="3" />
      <rect x="35" y="12" width="6" height="40" rx="3" />
      <rect x="47" y="22" width="6" height="20" rx="3" />
    </svg>
  );
}

export function WordMark() {
  return (
    <span className="word-mark">
      vox<span className="word-mark-accent">harbor</span>
    </span>
  );
}
