// The shape of the back end every page part calls (native bridge or mock),
// its event hub and the URL of a stored file or avatar.
import type { MethodName } from './methods';

export type EventCallback = (payload: unknown) => void;

type Methods = { [K in MethodName]: (...args: any[]) => Promise<any> };

/** The one object through which the page reaches the application service. */
export interface AppBackend extends Methods {
  kind: 'native' | 'mock';
  on(event: string, cb: EventCallback): () => void;
  fileURL(fileId: string, avatar?: boolean): string;
  demo?: (id: string) => void;
  /** Mock only: a message port that stands in for the video socket. */
  mockVideoPort?: () => MessagePort | Promise<MessagePort>;
}

export function fileURL(fileId: string, avatar?: boolean): string {
  return '/srvfile/' + encodeURIComponent(fileId) + (avatar ? '?avatar' : '');
}

/** Small event hub shared by both back ends. */
export class EventHub {
  private subs = new Map<string, Set<EventCallback>>();
  on(event: string, cb: EventCallback): () => void {
    let set = this.subs.get(event);
    if (!set) this.subs.set(event, (set = new Set()));
    set.add(cb);
    return () => set!.delete(cb);
  }
  emit(event: string, payload: unknown): void {
    const set = this.subs.get(event);
    if (!set) return;
    for (const cb of [...set]) {
      try {
        cb(payload);
      } catch (e) {
        console.error('voxharbor: event handler failed', event, e);
      }
    }
  }
}
