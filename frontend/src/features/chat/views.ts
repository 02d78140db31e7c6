// The chat's views that other features draw: the chat text renderer. Kept
// apart from index.ts so that reading the state never pulls views into a chunk.
export { ChatMarkdown } from './ChatMarkdown';
