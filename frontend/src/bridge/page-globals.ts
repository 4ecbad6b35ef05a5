// The globals that the native side's injected scripts install on every page before the
// application's first module runs. They are optional here because a page opened outside the
// program (a test, a plain browser) has none of them; the application reaches them only
// through the bridge client and the shell modules, never from a component.
//
// Import this module for its types: `import "../bridge/page-globals";` or
// `import type { XqBridge } from "../bridge/page-globals";`.

import type { CommandMessage, OperationMessage } from "./messages";

/** A script-message channel; the message is sent as its string form. */
export interface XqChannel {
  postMessage(message: unknown): void;
}

/** The page's frozen bridge object. Each `on*` call replaces the one handler of its kind. */
export interface XqBridge {
  /** A multiple of 2^32 reserved for this window; the page numbers requests above it. */
  readonly handleBase: number;
  /** Throws "The native xq\Torvan bridge is unavailable" without the native channel. */
  sendCommand(command: CommandMessage): void;
  sendOperations(operations: OperationMessage[]): void;
  onCommandResult(handler: (payload: unknown) => void): void;
  onResult(handler: (payload: unknown) => void): void;
  /**
   * A part of a large result that comes ahead of it ("resultPart"): its references, to be put
   * before those of the parts after it and of the result. Absent in a page script older than
   * the client.
   */
  onResultPart?(handler: (payload: unknown) => void): void;
  /** Hands the batches queued so far to the new handler at once, oldest first. */
  onNotification(handler: (payload: unknown) => void): void;
}

/** A workspace bridge: state and actions of one workspace shared between windows. */
export interface XqWorkspaceBridge {
  publishState(state: unknown): void;
  requestState(): void;
  sendAction(action: unknown): void;
  /** A state that arrived before is delivered at once; returns the unsubscribe function. */
  onState(handler: (state: unknown) => void): () => void;
  onAction(handler: (action: unknown) => void): () => void;
}

/** The codec the bridge script uses for every incoming message and workspace message. */
export interface XqValueJsonCodec {
  parse(text: string): unknown;
  /** The same for a long message joined from its parts, read in tasks of its own. */
  parseInSteps?(text: string): Promise<unknown>;
  stringify(value: unknown): string;
}

/** "linux" on this system. */
export type XqPlatform = string;
export type XqView = "main" | "datachange" | "event-history" | "log" | "node-shortcuts" | "simulation";

declare global {
  interface Window {
    readonly xqNative?: XqChannel;
    readonly xqDiagnostics?: XqChannel;
    readonly xqWindow?: XqChannel;
    readonly xqWorkspaceNative?: XqChannel;
    readonly xqGraphRouting?: XqChannel;

    readonly xqArt?: Readonly<Record<string, unknown>>;
    readonly xqGraphExportAvailable?: boolean;

    readonly xqBridge?: XqBridge;
    readonly xqPlatform?: XqPlatform;
    readonly xqView?: XqView;

    readonly xqWorkspace?: XqWorkspaceBridge;
    readonly xqEventWorkspace?: XqWorkspaceBridge;
    readonly xqShortcutsWorkspace?: XqWorkspaceBridge;
    readonly xqSimulationWorkspace?: XqWorkspaceBridge;

    /** Relayed release of the update check; announced by the window event "xq-update-available". */
    xqUpdateRelease?: unknown;

    // Functions the native side calls; installed by the bridge script or by the application.
    __xqNativeReceive?: (raw: unknown) => void;
    /** Set by views that are reloaded when shown; unmounts the view while its window is hidden. */
    __xqReleaseView?: () => void;
    __xqWorkspaceReceive?: (raw: unknown) => void;
    __xqEventWorkspaceReceive?: (raw: unknown) => void;
    __xqShortcutsWorkspaceReceive?: (raw: unknown) => void;
    __xqSimulationWorkspaceReceive?: (raw: unknown) => void;
    __xqGraphRoutingReceive?: (reply: unknown) => void;

    /** Published by the bridge client; the bridge script looks it up at every message. */
    __xqValueJson?: XqValueJsonCodec;
  }
}
