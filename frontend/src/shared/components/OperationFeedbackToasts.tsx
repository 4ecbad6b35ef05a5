import { useSyncExternalStore } from "react";
import Alert from "@mui/material/Alert";
import AlertTitle from "@mui/material/AlertTitle";
import {
  dismissOperationFeedback,
  operationFeedbackEntries,
  subscribeOperationFeedback,
  type OperationFeedbackTone,
} from "../operation-feedback";

// How user actions ended, as a short stack of notes at the bottom of the window: a success
// fades after its time, an error stays longer (and is in the log as well). The stack never
// takes the pointer away from the page outside its notes.
export function OperationFeedbackToasts() {
  const entries = useSyncExternalStore(subscribeOperationFeedback, operationFeedbackEntries);
  if (entries.length === 0) return null;
  return (
    <div className="xq-feedback-stack" aria-label="Notifications">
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

// One note of the stack. Its look is a handful of style rules added on first use:
// `ConnectedLookWarmUp` draws a success note unseen before the first connection, whose
// "Connected" note would otherwise add them to the page in the frame the connection lands in.
export function FeedbackNote({ tone, title, message, onClose }: { tone: OperationFeedbackTone; title: string; message?: string; onClose: () => void }) {
  return (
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
  );
}
