// Fields that keep a text draft report whether it is invalid, so the dialog around them can
// refuse to apply a value the user cannot see. Scopes nest: a section's drafts reach the
// dialog as one entry.
import { createContext, useCallback, useContext, useEffect, useId, useState, type ReactNode } from "react";

type ReportDraftError = (id: string, message?: string) => void;

const DraftReporterContext = createContext<ReportDraftError>(() => undefined);
const DraftValidityContext = createContext(true);

export const invalidValueDraftMessage = "Invalid value draft";

export function useDraftErrors(): { reportDraftError: ReportDraftError; invalidDraft: boolean } {
  const [errors, setErrors] = useState<ReadonlyMap<string, string>>(() => new Map());
  const reportDraftError = useCallback<ReportDraftError>((id, message) => {
    setErrors((previous) => {
      if (message) {
        if (previous.get(id) === message) return previous;
        return new Map(previous).set(id, message);
      }
      if (!previous.has(id)) return previous;
      const next = new Map(previous);
      next.delete(id);
      return next;
    });
  }, []);
  return { reportDraftError, invalidDraft: errors.size > 0 };
}

export function useDraftError(message?: string): void {
  const id = useId();
  const report = useContext(DraftReporterContext);
  useEffect(() => {
    report(id, message);
  }, [report, id, message]);
  useEffect(() => () => report(id, undefined), [report, id]);
}

/** True while no field below the nearest scope reports an invalid draft. */
export function useDraftValidity(): boolean {
  return useContext(DraftValidityContext);
}

export function DraftErrorProvider({
  reportDraftError,
  valid,
  children,
}: {
  reportDraftError: ReportDraftError;
  valid: boolean;
  children?: ReactNode;
}) {
  return (
    <DraftReporterContext.Provider value={reportDraftError}>
      <DraftValidityContext.Provider value={valid}>{children}</DraftValidityContext.Provider>
    </DraftReporterContext.Provider>
  );
}

export function DraftScope({ children, active = true }: { children?: ReactNode; active?: boolean }) {
  const { reportDraftError, invalidDraft } = useDraftErrors();
  useDraftError(active && invalidDraft ? invalidValueDraftMessage : undefined);
  return (
    <DraftErrorProvider reportDraftError={reportDraftError} valid={!invalidDraft}>
      {children}
    </DraftErrorProvider>
  );
}
