// The document of a typed read's answer, for an editor that opens it. A large value's answer
// (a Double[1000000] is 9 MB of JSON) is not made into its document in the task that brought
// it: the frame showing that the value is being opened is drawn first, its long array of
// numbers is parsed a few slices a task (or was, with the answer's message), and the editor
// of the document is rendered as a transition, which React interrupts for the frames due
// meanwhile. A long ByteString's Base64 is checked in steps too. No step then holds the window
// for the whole of it.
import { startTransition, useEffect, useMemo, useRef, useState } from "react";
import { parseValueJsonInSlices, takeReadValue } from "../bridge/value-json-transport";
import { afterNextPaint, pauseAfter } from "../shared/event-loop";
import { holdIdleWork } from "../shared/idle-work";
import { typedValueDocument, type TypedValueDocument } from "./typed-value";
import { checkBase64InSteps } from "./value-text";

const byteStringType = 15;

/**
 * How long the steps of making a large value's document run in one task, a frame's worth: a
 * step (a slice of a million numbers' text) takes a few milliseconds, and each task waits
 * behind the page's others. Longer tasks gain little and hold the frames back.
 */
const stepMilliseconds = 16;

/** The JSON text of a value above which its document is made in steps. */
export const stepwiseValueJsonCharacters = 1 << 20;

/** Whether a typed read's answer holds so much JSON that its document is made in steps. */
export function opensInSteps(result: unknown): boolean {
  if (typeof result !== "object" || result === null) return false;
  const text = (result as { valueJson?: unknown }).valueJson;
  return typeof text === "string" && text.length > stepwiseValueJsonCharacters;
}

function documentOrNothing(result: unknown, parsed?: unknown): TypedValueDocument | undefined {
  try {
    return typedValueDocument(result, parsed);
  } catch {
    return undefined;
  }
}

const replaced = new Error("The answer was replaced");

/**
 * The document of `result`, or none while it is being made (and for an answer that is no
 * typed value). A small answer's document comes in the same render; a large one's in a later
 * one, unless another answer came meanwhile, which also ends the parse of the earlier one.
 */
export function useTypedValueDocument(result: unknown): TypedValueDocument | undefined {
  const stepwise = opensInSteps(result);
  const direct = useMemo(() => (result === undefined || stepwise ? undefined : documentOrNothing(result)), [result, stepwise]);
  const [made, setMade] = useState<{ of: unknown; document: TypedValueDocument | undefined }>();
  // Whether the frame that shows the value being opened has been drawn: an answer that comes
  // later (a large value's read takes a while) is then made into its document at once.
  const painted = useRef(false);
  useEffect(() => {
    let live = true;
    void afterNextPaint().then(() => {
      if (live) painted.current = true;
    });
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (!stepwise) return;
    let current = true;
    const budget = pauseAfter(stepMilliseconds);
    const pause = () => budget().then(() => {
      if (!current) throw replaced;
    });
    const text = (result as { valueJson: string }).valueJson;
    // The answer's message may have been read with its value already.
    const read = takeReadValue(result);
    void (painted.current ? Promise.resolve() : afterNextPaint())
      .then(() => read ?? parseValueJsonInSlices(text, pause))
      .then(
        (parsed) => documentOrNothing(result, parsed),
        (failure: unknown) => {
          if (failure === replaced) throw failure;
          // Not JSON: the answer's document is none, as for a small one.
          return undefined;
        },
      )
      .then(async (document) => {
        // The editor checks a ByteString's Base64 as it draws: a long one is checked here, in
        // steps, and the editor finds the verdict.
        const payload = document?.value.Value;
        if (document?.value.UaType === byteStringType && typeof payload === "string") await checkBase64InSteps(payload, pause);
        return document;
      })
      .then(
        (document) => {
          if (current) startTransition(() => setMade({ of: result, document }));
        },
        () => undefined,
      );
    return () => {
      current = false;
    };
  }, [result, stepwise]);
  // Until a document is shown, nothing the page makes ahead while idle competes with the
  // editor: neither while the value is read nor while a large one is made into its document.
  const pending = result === undefined || (stepwise && made?.of !== result);
  useEffect(() => (pending ? holdIdleWork() : undefined), [pending]);
  if (!stepwise) return direct;
  return made !== undefined && made.of === result ? made.document : undefined;
}
