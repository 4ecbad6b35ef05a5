// Calls one method: reads its signature, lets the user edit the inputs as typed values, and
// shows the method's status and its outputs.
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { useEffect, useMemo, useRef, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { StandardDialog } from "../shared/components";
import { showOperationFeedback } from "../shared/operation-feedback";
import { formatStatusCodeNumber } from "../shared/status-code";
import { BridgeContext } from "../shared/bridge-context";
import { StatusCodeDetailsEditor } from "../values";
import {
  applyArgumentValue,
  callMethod,
  createArgumentSlots,
  isCutOffCall,
  loadMethodSignature,
  setOptionalArgumentIncluded,
  type ArgumentSlot,
  type MethodCallOutcome,
  type MethodSignature,
} from "./method-values";
import { MethodParameterTable } from "./MethodParameterTable";

export interface MethodCallDialogProps {
  open: boolean;
  bridge: BridgeClient;
  method: { nodeId: string; displayName?: string; browseName?: string };
  objectId?: string;
  initialInputs?: Record<string, unknown>;
  explanation?: string;
  onClose: () => void;
}

export const noParentObjectMessage = "The method has no local parent Object.";

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function ErrorText({ children }: { children: string }) {
  return (
    <Typography variant="body2" className="xq-error-text" role="alert" sx={{ overflowWrap: "anywhere" }}>
      {children}
    </Typography>
  );
}

export const noInputArgumentsMessage = "This method takes no input arguments.";

export function MethodCallDialog({ open, bridge, method, objectId, initialInputs, explanation, onClose }: MethodCallDialogProps) {
  const [signature, setSignature] = useState<MethodSignature | undefined>(undefined);
  const [slots, setSlots] = useState<ArgumentSlot[]>([]);
  const [outcome, setOutcome] = useState<MethodCallOutcome | undefined>(undefined);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const generation = useRef(0);
  // Presets arrive as a fresh object on every render of the opener; their text is what counts.
  const presetsText = initialInputs ? valueJsonTransport(initialInputs) : "";
  const presets = useMemo(() => initialInputs, [presetsText]);

  useEffect(() => {
    const mine = ++generation.current;
    setError(undefined);
    setOutcome(undefined);
    setDetailsOpen(false);
    setSignature(undefined);
    setSlots([]);
    if (!open) {
      setBusy(false);
      return;
    }
    setBusy(true);
    loadMethodSignature(bridge, method.nodeId)
      .then((loaded) => {
        if (mine !== generation.current) return;
        let made = createArgumentSlots(loaded);
        if (presets) {
          made = made.map((slot) =>
            Object.prototype.hasOwnProperty.call(presets, slot.slot.name) ? applyArgumentValue(slot, presets[slot.slot.name]) : slot,
          );
        }
        setSignature(loaded);
        setSlots(made);
      })
      .catch((failure: unknown) => {
        if (mine === generation.current) setError(messageOf(failure));
      })
      .finally(() => {
        if (mine === generation.current) setBusy(false);
      });
    return () => void (generation.current += 1);
  }, [open, bridge, method.nodeId, presets]);

  const call = () => {
    if (!signature || !objectId || busy) return;
    const mine = generation.current;
    const sent = slots.map((slot) => ({ ...slot }));
    setBusy(true);
    setError(undefined);
    callMethod(bridge, objectId, method.nodeId, signature, sent)
      .then((result) => {
        if (mine !== generation.current) return;
        setOutcome(result);
        setSlots(sent);
      })
      .catch((failure: unknown) => {
        const message = messageOf(failure);
        if (mine === generation.current) setError(message);
        // The loss that cut the call off closes this dialog: what became of it is told beside it.
        if (isCutOffCall(message)) showOperationFeedback("Call " + (method.displayName || method.browseName || method.nodeId) + " not confirmed", message, "error");
      })
      .finally(() => {
        if (mine === generation.current) setBusy(false);
      });
  };

  const outputNames = signature?.outputArguments ?? [];
  return (
    <BridgeContext.Provider value={bridge}>
      <StandardDialog
        open={open}
        title={"Call " + (method.displayName || method.browseName || "")}
        cancelLabel="Close"
        applyLabel="Call"
        maxWidth="md"
        fullWidth
        busy={busy}
        applyDisabled={!objectId || !signature}
        onApply={call}
        onClose={onClose}
      >
        {!objectId ? <ErrorText>{noParentObjectMessage}</ErrorText> : null}
        {explanation ? (
          <Typography variant="body2" color="text.secondary">
            {explanation}
          </Typography>
        ) : null}
        {signature && slots.length === 0 ? (
          <Typography variant="body2" color="text.secondary">
            {noInputArgumentsMessage}
          </Typography>
        ) : null}
        {slots.length > 0 ? (
          <MethodParameterTable
            label="Input parameters"
            disabled={busy}
            parameters={slots.map((slot, index) => ({
              document: slot.document,
              name: slot.slot.name || `Input ${index + 1}`,
              description: slot.slot.description,
              optional: slot.slot.optional,
              omitted: slot.omitted,
              error: slot.error,
            }))}
            onChange={(index, document) =>
              setSlots((current) =>
                current.map((slot, position) => {
                  if (position !== index) return slot;
                  const changed: ArgumentSlot = { ...slot, document };
                  delete changed.error;
                  return changed;
                }),
              )
            }
            onInclude={(index, include) => setSlots((current) => setOptionalArgumentIncluded(current, index, include))}
          />
        ) : null}
        {outcome ? (
          <div style={{ display: "flex", alignItems: "center", gap: 12, flexWrap: "wrap" }}>
            <Typography variant="body2" sx={{ fontWeight: "bold" }}>
              {"Result: " + formatStatusCodeNumber(outcome.statusCode, outcome.statusCodeName)}
            </Typography>
            <Button variant="outlined" size="small" onClick={() => setDetailsOpen(true)}>
              Details
            </Button>
          </div>
        ) : null}
        {outcome && outcome.outputs.length > 0 ? (
          <MethodParameterTable
            label="Output parameters"
            readOnly
            parameters={outcome.outputs.map((document, index) => ({
              document,
              name: outputNames[index]?.name || `Output ${index + 1}`,
              description: outputNames[index]?.description,
            }))}
          />
        ) : null}
        {error ? <ErrorText>{error}</ErrorText> : null}
      </StandardDialog>
      {outcome && detailsOpen ? (
        <StandardDialog
          open
          title="Method Result StatusCode"
          maxWidth="sm"
          fullWidth
          showCancel={false}
          applyLabel="Close"
          onApply={() => setDetailsOpen(false)}
          onClose={() => setDetailsOpen(false)}
        >
          <StatusCodeDetailsEditor code={outcome.statusCode} readOnly onChange={() => undefined} />
        </StandardDialog>
      ) : null}
    </BridgeContext.Provider>
  );
}
