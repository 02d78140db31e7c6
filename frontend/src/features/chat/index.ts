// What the other features may use of the chat's state: the chat logs' anchors.
// Its views are in views.ts.
export { chatAnchors } from './chatLogs';
