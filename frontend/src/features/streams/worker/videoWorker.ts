// The decoder worker's entry: a module worker of the web view. It binds the
// state machine to the worker's own WebSocket, WebCodecs, clock and
// animation frame, and to the page's messages.
import { DecoderWorker, type ChunkCtor, type DecoderCtor, type FromPage, type KeyRequestCause, type SocketLike } from './decoderWorker';

const scope = self as unknown as {
  postMessage(m: unknown): void;
  onmessage: ((e: MessageEvent) => void) | null;
  requestAnimationFrame?: (cb: () => void) => number;
  VideoDecoder?: DecoderCtor;
  EncodedVideoChunk?: ChunkCtor;
};

// The delays of the state machine's one-shot timers (its reconnect retries)
// and the cause of each key request, read by the page tests: the schedule
// and the reasons are proven by what was asked for, not by wall-clock gaps
// a loaded machine lengthens. Only the page tests' build has them; in the
// product build the flag is false and the bundler drops them.
const timeouts: number[] = [];
const keyRequests: KeyRequestCause[] = [];
if (__VH_TEST_HOOKS__) {
  Object.assign(self, { __vhWorkerTimeouts: timeouts, __vhWorkerKeyRequests: keyRequests });
}

const raf = scope.requestAnimationFrame?.bind(scope);
const worker = new DecoderWorker({
  post: (m) => scope.postMessage(m),
  now: () => performance.now(),
  openSocket: typeof WebSocket === 'function' ? (url) => new WebSocket(url) as unknown as SocketLike : undefined,
  VideoDecoder: typeof scope.VideoDecoder === 'function' ? scope.VideoDecoder : undefined,
  EncodedVideoChunk: typeof scope.EncodedVideoChunk === 'function' ? scope.EncodedVideoChunk : undefined,
  textDecoder: typeof TextDecoder === 'function' ? new TextDecoder() : undefined,
  frame: raf ? (cb) => void raf(() => cb()) : (cb) => void setTimeout(cb, 0),
  setTimeout: (cb, ms) => {
    if (__VH_TEST_HOOKS__) timeouts.push(ms);
    return setTimeout(cb, ms);
  },
  clearTimeout: (h) => clearTimeout(h as number),
  setInterval: (cb, ms) => setInterval(cb, ms),
  clearInterval: (h) => clearInterval(h as number),
  keyRequested: __VH_TEST_HOOKS__ ? (cause) => void keyRequests.push(cause) : undefined,
});

scope.onmessage = (e) => worker.onPageMessage(e.data as FromPage);
