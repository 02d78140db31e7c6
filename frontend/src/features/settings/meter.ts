// The microphone's last level sample. Not a store: boot sets it from the
// level events and readers poll it on animation frames.
export const meter = {
  last: undefined as { payload: unknown; at: number } | undefined,
  count: 0,
  set(payload: unknown): void {
    meter.last = { payload, at: Date.now() };
    meter.count++;
  },
  current(): unknown | undefined {
    if (!meter.last || Date.now() - meter.last.at > 500) return undefined;
    return meter.last.payload;
  },
};
