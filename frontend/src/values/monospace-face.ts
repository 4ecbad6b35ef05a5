// The value editors draw values in the page's monospace face, which the page loads only when
// some text first needs it: an editor drawn before then waits while the face is made ready and
// its text is laid out again (for a large value's editor, a task of most of a tenth of a
// second). An editor asks for the face as it opens, while its value is still being read.

let asked = false;

export function loadMonospaceFace(page: Document = document): void {
  if (asked || typeof page.fonts?.load !== "function") return;
  asked = true;
  const family = getComputedStyle(page.documentElement).getPropertyValue("--xq-font-mono").trim();
  if (!family) return;
  page.fonts.load(`12px ${family}`).catch(() => {
    // Asked again by the next editor.
    asked = false;
  });
}
