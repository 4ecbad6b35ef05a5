import { useSyncExternalStore } from "react";
import Alert from "@mui/material/Alert";
import AlertTitle from "@mui/material/AlertTitle";
import {
  dismissOperationFeedback,
  operationFeedbackEntries,
  subscribeOperationFeedback,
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
        <Alert
          key={entry.id}
          role={entry.tone === "error" ? "alert" : "status"}
          severity={entry.tone === "error" ? "error" : "success"}
          variant="filled"
          onClose={() => dismissOperationFeedback(entry.id)}
          slotProps={{ closeButton: { "aria-label": "Dismiss" } as Record<string, string> }}
          className="xq-feedback-note"
        >
          {entry.message ? <AlertTitle>{entry.title}</AlertTitle> : entry.title}
          {entry.message}
        </Alert>
      ))}
    </div>
  );
}
