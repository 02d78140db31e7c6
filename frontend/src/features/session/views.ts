// The session's views that other features draw: the own avatar's editor. Kept
// apart from index.ts so that reading the state never pulls views into a chunk.
export { AvatarEditor } from './AvatarEditor';
