// The screen streams' views that other features draw: the share button of the
// self panel and the streams button of the chat header. Kept apart from
// index.ts so that reading the state never pulls views into a chunk.
export { ShareButton } from './ShareButton';
export { StreamsPopover } from './StreamsPopover';
