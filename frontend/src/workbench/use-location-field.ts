// The title bar's location field. Its owner, the connection flow, comes with the connection
// module; until it is in, the field keeps what the user types itself and remembers an Enter,
// and hands both over when the owner arrives, so nothing typed in the first moments is lost.
import { useCallback, useEffect, useState } from "react";

/** What the field asks of its owner. */
export interface LocationFieldOwner {
  type(text: string): void;
  commit(text: string): Promise<void>;
  syncField(): void;
}

interface Draft {
  /** The field's text, while the user has typed since the page began. */
  text?: string;
  /** The text of the last Enter, to run once the owner is in. */
  committed?: string;
}

export interface LocationField {
  location: string;
  change(text: string): void;
  commit(text: string): void;
  cancel(): void;
}

/**
 * `shown` is the owner's location (the store's); `awaitOwner` is called when an Enter waits,
 * so the owner's module is asked for (again, after a failed load).
 */
export function useLocationField(owner: LocationFieldOwner | undefined, shown: string, awaitOwner?: () => void): LocationField {
  const [draft, setDraft] = useState<Draft>({});

  useEffect(() => {
    if (!owner || (draft.text === undefined && draft.committed === undefined)) return;
    setDraft({});
    if (draft.committed !== undefined) {
      owner.type(draft.committed);
      void owner.commit(draft.committed);
    }
    if (draft.text !== undefined && draft.text !== draft.committed) owner.type(draft.text);
  }, [owner, draft]);

  const change = useCallback(
    (text: string) => {
      if (owner) owner.type(text);
      else setDraft((current) => ({ ...current, text }));
    },
    [owner],
  );
  const commit = useCallback(
    (text: string) => {
      if (owner) {
        void owner.commit(text);
        return;
      }
      setDraft({ text, committed: text });
      awaitOwner?.();
    },
    [owner, awaitOwner],
  );
  const cancel = useCallback(() => {
    if (owner) owner.syncField();
    else setDraft({});
  }, [owner]);

  return { location: draft.text ?? shown, change, commit, cancel };
}
