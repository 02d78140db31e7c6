// What the other features may use of the screen streams' state: the streams
// store and watching shares. Their views are in views.ts.
export { useStreams } from './streamStore';
export { watchShares } from './streams';
