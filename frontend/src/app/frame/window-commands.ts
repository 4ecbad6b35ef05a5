import type {} from "../../bridge/page-globals";

// Window commands go to the native window over the page's window channel. They are
// fire-and-forget: the native side never answers, and a page opened without the channel (a
// test, a plain browser) simply has no window to command.
export function postWindowCommand(message: string): void {
  window.xqWindow?.postMessage(message);
}
