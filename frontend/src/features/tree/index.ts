// What the other features may use of the channel tree: who is talking.
export { useTalking } from './talkingStore';
