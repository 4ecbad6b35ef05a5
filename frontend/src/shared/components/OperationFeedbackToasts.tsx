import { useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import {
  dismissOperationFeedback,
  operationFeedbackEntries,
  subscribeOperationFeedback,
  type OperationFeedbackTone,
} from "../operation-feedback";
import { Alert, AlertTitle, KitBoundary } from "./deferred-kit";

export interface Box {
  readonly left: number;
  readonly right: number;
  readonly top: number;
  readonly bottom: number;
}

// Where the notes stand while a dialog is open: beside its paper when the window leaves them
// room there, else at the window's top, dropped below the dialog's layer when they would stand
// over the dialog, so that none of its fields and buttons is ever covered.
export type FeedbackPlacement =
  | { readonly kind: "free" }
  | { readonly kind: "beside"; readonly width: number }
  | { readonly kind: "top" }
  | { readonly kind: "under" };

// The stack's distance from the window's right edge and, while a dialog is open, its top (the
// style sheet's rule), and the narrowest column of notes still worth reading beside a dialog.
const stackInset = 16;
const stackTop = 56;
const widestNote = 420;
const narrowestBeside = 240;

export function feedbackPlacement(viewportWidth: number, paper: Box | undefined, stack: { width: number; height: number }): FeedbackPlacement {
  if (!paper || paper.right <= paper.left) return { kind: "free" };
  const room = viewportWidth - paper.right - 2 * stackInset;
  if (room >= narrowestBeside) return { kind: "beside", width: Math.min(widestNote, Math.floor(room)) };
  const right = viewportWidth - stackInset;
  const overlaps = right - stack.width < paper.right && right > paper.left && stackTop < paper.bottom && stackTop + stack.height > paper.top;
  return { kind: overlaps ? "under" : "top" };
}

const samePlacement = (a: FeedbackPlacement, b: FeedbackPlacement) =>
  a.kind === b.kind && (a.kind !== "beside" || (b.kind === "beside" && a.width === b.width));

// The paper of the dialog the user works in: modals stack as the body's last children.
function topmostDialogPaper(): Element | null {
  const dialogs = document.body.querySelectorAll(":scope > .MuiDialog-root");
  return dialogs.length > 0 ? dialogs[dialogs.length - 1].querySelector(".MuiDialog-paper") : null;
}

// How user actions ended, as a short stack of notes at the bottom of the window: a success
// fades after its time, an error stays longer (and is in the log as well). The stack never
// takes the pointer away from the page outside its notes, nor a dialog's fields and buttons
// from the user (feedbackPlacement).
export function OperationFeedbackToasts() {
  const entries = useSyncExternalStore(subscribeOperationFeedback, operationFeedbackEntries);
  const stack = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<FeedbackPlacement>({ kind: "free" });
  const shown = entries.length > 0;
  useLayoutEffect(() => {
    const element = stack.current;
    if (!shown || !element) return;
    let paper: Element | null = null;
    const place = () => {
      const size = element.getBoundingClientRect();
      const next = feedbackPlacement(window.innerWidth, paper?.getBoundingClientRect(), size);
      setPlacement((current) => (samePlacement(current, next) ? current : next));
    };
    // A dialog's paper that grows or shrinks (its content loading) is watched, and so is the
    // stack, whose notes come and go.
    const resized = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(place);
    const follow = () => {
      const next = topmostDialogPaper();
      if (next !== paper) {
        if (paper) resized?.unobserve(paper);
        paper = next;
        if (paper) resized?.observe(paper);
      }
      place();
    };
    const mutations = new MutationObserver(follow);
    mutations.observe(document.body, { childList: true });
    resized?.observe(element);
    window.addEventListener("resize", place);
    follow();
    return () => {
      mutations.disconnect();
      resized?.disconnect();
      window.removeEventListener("resize", place);
    };
  }, [shown]);
  if (!shown) return null;
  return (
    <div
      ref={stack}
      className="xq-feedback-stack"
      aria-label="Notifications"
      data-placement={placement.kind}
      style={placement.kind === "beside" ? ({ "--xq-feedback-width": `${placement.width}px` } as CSSProperties) : undefined}
    >
      {entries.map((entry) => (
        <FeedbackNote
          key={entry.id}
          tone={entry.tone}
          title={entry.title}
          message={entry.message}
          onClose={() => dismissOperationFeedback(entry.id)}
        />
      ))}
    </div>
  );
}

// One note of the stack; one reported before the kit's alerts are in shows once they are. Its
// look is a handful of style rules added on first use: `ConnectedLookWarmUp` draws a success note unseen before the first connection, whose
// "Connected" note would otherwise add them to the page in the frame the connection lands in.
export function FeedbackNote({ tone, title, message, onClose }: { tone: OperationFeedbackTone; title: string; message?: string; onClose: () => void }) {
  return (
    <KitBoundary>
      <Alert
        role={tone === "error" ? "alert" : "status"}
        severity={tone === "error" ? "error" : "success"}
        variant="filled"
        onClose={onClose}
        slotProps={{ closeButton: { "aria-label": "Dismiss" } as Record<string, string> }}
        className="xq-feedback-note"
      >
        {message ? <AlertTitle>{title}</AlertTitle> : title}
        {message}
      </Alert>
    </KitBoundary>
  );
}
