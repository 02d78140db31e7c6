// The real back end: the web view's script-message bridge to the program.
// Each call posts {op, args} as JSON; the reply is {"ok":result} or
// {"err":uiError}. Events arrive through window.voxharborEvent.
import { bytesToBase64 } from '../lib/base64';
import { EventHub, fileURL, type AppBackend } from './AppBackend';
import { BYTE_ARGS, METHODS, NULL_LISTS, type MethodName } from './methods';

interface Bridge {
  postMessage(msg: string): Promise<unknown> | unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { voxharbor?: Bridge } };
    voxharborEvent?: (name: string, json: string) => void;
  }
}

function parseReply(reply: unknown): { ok?: unknown; err?: unknown; has: 'ok' | 'err' | 'none' } {
  let v = reply;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return { has: 'none' };
    }
  }
  if (v && typeof v === 'object') {
    if ('err' in v) return { err: (v as { err: unknown }).err, has: 'err' };
    if ('ok' in v) return { ok: (v as { ok: unknown }).ok, has: 'ok' };
  }
  return { has: 'none' };
}

function errorFor(op: string, uiError: unknown): Error {
  let msg = `${op} failed`;
  if (uiError && typeof uiError === 'object') {
    const u = uiError as { code?: unknown; msg?: unknown };
    msg = typeof u.msg === 'string' && u.msg ? u.msg : typeof u.code === 'string' ? u.code : msg;
  } else if (typeof uiError === 'string' && uiError) {
    msg = uiError;
  }
  return new Error(msg, { cause: uiError });
}

export function createNativeBackend(): AppBackend {
  const hub = new EventHub();
  window.voxharborEvent = (name: string, json: string) => {
    let payload: unknown = null;
    if (typeof json === 'string' && json !== '') {
      try {
        payload = JSON.parse(json);
      } catch {
        payload = null;
      }
    } else if (json !== undefined && typeof json !== 'string') {
      payload = json;
    }
    hub.emit(name, payload);
  };

  async function call(op: MethodName, args: unknown[]): Promise<unknown> {
    const bridge = window.webkit?.messageHandlers?.voxharbor;
    if (!bridge) throw new Error('voxharbor bridge unavailable');
    const byteAt = BYTE_ARGS[op];
    if (byteAt !== undefined && args[byteAt] instanceof Uint8Array) {
      args = [...args];
      args[byteAt] = bytesToBase64(args[byteAt] as Uint8Array);
    }
    const reply = parseReply(await bridge.postMessage(JSON.stringify({ op, args })));
    if (reply.has === 'err') throw errorFor(op, reply.err);
    if (reply.has === 'none') throw new Error(`${op}: malformed reply`);
    const fix = NULL_LISTS[op];
    return fix ? fix(reply.ok) : reply.ok;
  }

  const b: Partial<AppBackend> = {
    kind: 'native',
    on: (event, cb) => hub.on(event, cb),
    fileURL,
  };
  for (const m of METHODS) (b as Record<string, unknown>)[m] = (...args: unknown[]) => call(m, args);
  return b as AppBackend;
}
