// The document of a typed read's answer, for an editor that opens it. A large value's answer
// (a Double[1000000] is 9 MB of JSON) is not made into its document in the task that brought
// it: the frame showing that the value is being opened is drawn first, the parse runs in a
// task of its own, and the editor of the document is rendered as a transition, which React
// interrupts for the frames due meanwhile. No step then holds the window for the whole of it.
import { startTransition, useEffect, useMemo, useState } from "react";
import { afterNextPaint } from "../shared/event-loop";
import { typedValueDocument, type TypedValueDocument } from "./typed-value";

/** The JSON text of a value above which its document is made in steps. */
export const stepwiseValueJsonCharacters = 1 << 20;

/** Whether a typed read's answer holds so much JSON that its document is made in steps. */
export function opensInSteps(result: unknown): boolean {
  if (typeof result !== "object" || result === null) return false;
  const text = (result as { valueJson?: unknown }).valueJson;
  return typeof text === "string" && text.length > stepwiseValueJsonCharacters;
}

function documentOrNothing(result: unknown): TypedValueDocument | undefined {
  try {
    return typedValueDocument(result);
  } catch {
    return undefined;
  }
}

/**
 * The document of `result`, or none while it is being made (and for an answer that is no
 * typed value). A small answer's document comes in the same render; a large one's in a later
 * one, unless another answer came meanwhile.
 */
export function useTypedValueDocument(result: unknown): TypedValueDocument | undefined {
  const stepwise = opensInSteps(result);
  const direct = useMemo(() => (result === undefined || stepwise ? undefined : documentOrNothing(result)), [result, stepwise]);
  const [made, setMade] = useState<{ of: unknown; document: TypedValueDocument | undefined }>();
  useEffect(() => {
    if (!stepwise) return;
    let current = true;
    void afterNextPaint()
      .then(() => {
        if (!current) return undefined;
        return { document: documentOrNothing(result) };
      })
      .then((step) => (step && current ? afterNextPaint().then(() => step) : undefined))
      .then((step) => {
        if (step && current) startTransition(() => setMade({ of: result, document: step.document }));
      });
    return () => {
      current = false;
    };
  }, [result, stepwise]);
  if (!stepwise) return direct;
  return made !== undefined && made.of === result ? made.document : undefined;
}
