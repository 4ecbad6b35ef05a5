// Work the page does ahead while idle (the panes made before they are first shown) waits while
// something the user is waiting for is being opened: a large value's editor. Made meanwhile, a
// pane's tree was drawn in the slots between the steps of reading the value, and React drew the
// editor's first page in one pass with that pane, the editor shown only once both were done.
//
//   const release = holdIdleWork();    // while the editor opens
//   await idleWorkFree();              // before idle work begins
//   release();

let holds = 0;
let waiting: (() => void)[] = [];

/** Holds the idle work back until the function it returns is called (once is enough). */
export function holdIdleWork(): () => void {
  holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
    if (holds > 0) return;
    const resumed = waiting;
    waiting = [];
    for (const resume of resumed) resume();
  };
}

/** Whether no one holds the idle work back. */
export function isIdleWorkFree(): boolean {
  return holds === 0;
}

/** Resolves once no one holds the idle work back. */
export function idleWorkFree(): Promise<void> {
  return holds === 0 ? Promise.resolve() : new Promise((resolve) => waiting.push(resolve));
}
