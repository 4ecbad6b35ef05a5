// The first dialog a page opens is a long task however small the dialog: the code of the dialog,
// its backdrop, buttons and multi-line field runs for the first time (JavaScriptCore compiles a
// function at its first call and runs it slowly until it has run a few times), and each of their
// style rules is made and put in the page. Every later dialog costs a third of that. A view that
// offers such a dialog on a click has one drawn ahead, once per page, in an idle slot after its
// first paint: closed but drawn whole, outside the document, and gone again a frame later.
//
//   {!readOnly && <DialogMadeAhead />}
import TextField from "@mui/material/TextField";
import { startTransition, useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { afterNextPaint } from "../event-loop";
import { browserPreloadScheduler } from "../on-demand";
import { StandardDialog } from "./Common";

// The one view of the page that draws it; another may take over should that one go first.
let owner: object | undefined;
let made = false;

const ignore = () => undefined;

export function DialogMadeAhead() {
  const [host, setHost] = useState<HTMLElement | undefined>(undefined);
  useEffect(() => {
    if (made || owner) return;
    const claim = {};
    owner = claim;
    let live = true;
    let cancelIdle: (() => void) | undefined;
    void afterNextPaint().then(() => {
      if (!live) return;
      cancelIdle = browserPreloadScheduler().idle(() => {
        cancelIdle = undefined;
        // Its render gives way to input; only its commit is one piece.
        if (live) startTransition(() => setHost(document.createElement("div")));
      });
    });
    return () => {
      live = false;
      cancelIdle?.();
      if (owner === claim) owner = undefined;
    };
  }, []);
  useEffect(() => {
    if (!host) return;
    made = true;
    let live = true;
    void afterNextPaint().then(() => live && setHost(undefined));
    return () => {
      live = false;
    };
  }, [host]);
  if (!host) return null;
  return createPortal(
    <StandardDialog open={false} offPageIn={host} title="Paste" applyLabel="Paste" onClose={ignore} maxWidth="md" fullWidth>
      <TextField
        multiline
        minRows={6}
        maxRows={16}
        fullWidth
        value=""
        placeholder="Paste here"
        helperText=" "
        slotProps={{ htmlInput: { className: "xq-mono", spellCheck: false, "aria-label": "Paste" } }}
        onChange={ignore}
      />
    </StandardDialog>,
    host,
  );
}

/** Whether the page has drawn its dialog ahead; for tests. */
export function dialogMadeAhead(): boolean {
  return made;
}
