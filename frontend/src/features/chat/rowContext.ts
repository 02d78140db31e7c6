// What every message row of one chat shares: who the user is, the chat's key
// and the rights and options the row's actions and reactions read.
export interface RowContext {
  chatKey: string;
  selfUid?: string;
  selfNick: string;
  nicks: readonly string[];
  connected: boolean;
  canDeleteAny: boolean;
  clock24h: boolean;
  /** Nick by user id, for reaction tooltips. */
  nickOf: (uid: string) => string | undefined;
}
