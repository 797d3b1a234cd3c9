// The log the Live workspace and its parts write to; a type of its own so the parts need not
// import the controller that hands it to them.

export interface LiveLog {
  error(...a: unknown[]): void;
  warn(...a: unknown[]): void;
  debug(...a: unknown[]): void;
}
