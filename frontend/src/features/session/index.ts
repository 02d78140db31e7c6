// What the other features may use of the session's state: the connection's
// statistics. Its views are in views.ts.
export { useStats } from './statsStore';
