#!/usr/bin/env bash
# Fails when a binary names libX11 or libXi among its NEEDED libraries.
set -euo pipefail
for bin in "$@"; do
  needed=$(readelf -d "$bin" | grep NEEDED || true)
  if [ -z "$needed" ]; then echo "no dynamic section read from $bin"; exit 1; fi
  if grep -E 'libX11|libXi' <<<"$needed"; then echo "$bin links X11 directly"; exit 1; fi
done
