// The Method group of the node detail pane: the method's attribute lines, its call button and
// the arguments of its signature, read while connected.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import { useEffect, useState, type ReactNode } from "react";
import { MethodCallButton } from "../address-space";
import type { BridgeClient } from "../bridge/client";
import { argumentName, argumentTooltip, argumentTypeText } from "./argument-text";
import { loadMethodSignature, type MethodArgument, type MethodSignature } from "./method-values";

export type SignatureLoader = (bridge: BridgeClient, methodId: string) => Promise<MethodSignature>;

export interface MethodPanelProps {
  methodId: string;
  name: string;
  connected: boolean;
  bridge?: BridgeClient;
  onCall?: () => void;
  /** Reads the signature; `loadMethodSignature` when not given. */
  loadSignature?: SignatureLoader;
  children?: ReactNode;
}

type SignatureState = { kind: "idle" } | { kind: "loading" } | { kind: "loaded"; signature: MethodSignature } | { kind: "failed"; message: string };

function ArgumentList({ title, entries, signature }: { title: string; entries: readonly MethodArgument[]; signature: MethodSignature }) {
  return (
    <Box component="section" aria-label={title} sx={{ mt: 1 }}>
      <Typography variant="subtitle2" component="h3">
        {title}
      </Typography>
      {entries.length === 0 ? (
        <Typography variant="body2" color="text.secondary">
          None
        </Typography>
      ) : (
        <Box component="ul" sx={{ listStyle: "none", m: 0, p: 0 }}>
          {entries.map((argument, index) => {
            const type = argumentTypeText(argument, signature.schemas);
            return (
              <Box
                component="li"
                key={argument.key}
                title={argumentTooltip(argument, index + 1, type)}
                sx={{ display: "flex", gap: 1, alignItems: "baseline", py: 0.25 }}
              >
                <Typography variant="body2" component="span">
                  {argumentName(argument, index + 1)}
                </Typography>
                <Typography variant="body2" component="span" color="text.secondary">
                  {type}
                </Typography>
              </Box>
            );
          })}
        </Box>
      )}
    </Box>
  );
}

export function MethodPanel({ methodId, name, connected, bridge, onCall, loadSignature, children }: MethodPanelProps) {
  const [state, setState] = useState<SignatureState>({ kind: "idle" });
  useEffect(() => {
    if (!connected || !bridge) {
      setState({ kind: "idle" });
      return;
    }
    let current = true;
    setState({ kind: "loading" });
    (loadSignature ?? loadMethodSignature)(bridge, methodId).then(
      (signature) => current && setState({ kind: "loaded", signature }),
      (error: unknown) => current && setState({ kind: "failed", message: error instanceof Error ? error.message : String(error) }),
    );
    return () => {
      current = false;
    };
  }, [connected, bridge, methodId, loadSignature]);

  return (
    <div className="xq-method-panel">
      <Box sx={{ display: "flex", alignItems: "flex-start", gap: 1 }}>
        <Box sx={{ flex: "1 1 auto", minWidth: 0 }}>{children}</Box>
        <MethodCallButton name={name} disabled={!connected || !onCall} onCall={() => onCall?.()} />
      </Box>
      {state.kind === "loading" ? (
        <Typography variant="body2" color="text.secondary" role="status">
          Loading arguments…
        </Typography>
      ) : null}
      {state.kind === "failed" ? (
        <Alert severity="error" sx={{ mt: 1 }}>
          {state.message}
        </Alert>
      ) : null}
      {state.kind === "loaded" ? (
        <>
          <ArgumentList title="InputArguments" entries={state.signature.inputArguments} signature={state.signature} />
          <ArgumentList title="OutputArguments" entries={state.signature.outputArguments} signature={state.signature} />
        </>
      ) : null}
    </div>
  );
}
