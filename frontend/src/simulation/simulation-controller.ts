// The simulation window's work with the native side, through the window's own bridge client
// and session: the server's state and output, starting and stopping it, a connection of this
// window's own to the running server (never the main window's), the readings polled from it and
// the writes of speed, control mode and actuators. The view reads snapshots; every change makes
// a new one.
//
// Every new snapshot repaints the window, and a repaint is what costs its page: under a
// software renderer one frame takes tens of milliseconds. So the readings come once a second,
// log rows (the window's own client logs a few Debug lines per read) are gathered and shown with
// the next reading, or at most once a second while there are none, and a hidden window reads
// nothing and shows nothing until it is shown.
import type { BridgeClient } from "../bridge/client";
import { holdsDataChangesOnly, type BridgeNotification, type SimulationStateNotification } from "../bridge/messages";
import { truncateLogRows, type LogEntry } from "../log";
import { statusCodeName } from "../shared/status-code";
import {
  clockText,
  invalidPortMessage,
  newServerLines,
  parsePort,
  processVariables,
  readingsFrom,
  sameReadings,
  serverEntryMessage,
  serverIdle,
  serverLogEntry,
  simulationSpeeds,
  speedPosition,
  writableVariables,
  writeValueJson,
  type Readings,
  type WritableKey,
} from "./simulation-model";

export const readingIntervalMilliseconds = 1000;
/** New log rows wait at most this long to be shown, so a stream of them repaints once a second. */
export const logFlushMilliseconds = 1000;
export const maximumLogRows = 10000;

export interface SimulationSnapshot {
  server: SimulationStateNotification | null;
  /** The port as typed; checked when the server starts. */
  port: string;
  allowRemote: boolean;
  speedPosition: number;
  connection: "disconnected" | "connecting" | "connected";
  readings: Readings | null;
  /** Values written and not yet seen in a reading. */
  pending: Partial<Record<WritableKey, boolean | number>>;
  logs: readonly LogEntry[];
  /** A start or stop command is on its way. */
  busy: boolean;
  /** The last failure, as a sentence; cleared by the next action. */
  error: string;
}

export interface SimulationDefaults {
  port: number;
  allowRemote: boolean;
  speed: number;
}

interface PendingWrite {
  value: boolean | number;
  // The reading that started after the write was answered confirms it.
  answeredAt: number;
}

const writeNames: Readonly<Record<WritableKey, string>> = {
  manualControl: "switch the control mode",
  speed: "change the simulation speed",
  fillValve: "switch the fill valve",
  drainValve: "switch the drain valve",
  heater: "switch the heater",
};

function samePending(a: SimulationSnapshot["pending"], b: SimulationSnapshot["pending"]): boolean {
  const keys = Object.keys(a) as WritableKey[];
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
}

export class SimulationController {
  private snapshot: SimulationSnapshot;
  private readonly listeners = new Set<() => void>();
  private serverLinesTaken = -1;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private reading = false;
  private disposed = false;
  // A connection belongs to one run of the server: a new run connects afresh.
  private connectionGeneration = 0;
  private readonly writes = new Map<WritableKey, PendingWrite>();
  private writeClock = 0;
  private lastEvent = "";
  private readonly unsubscribe: () => void;
  // Rows received and not shown yet; a timer shows them, or the next change to the snapshot.
  private pendingRows: LogEntry[] = [];
  private logTimer: ReturnType<typeof setTimeout> | undefined;
  private visible = true;

  constructor(
    private readonly client: BridgeClient,
    defaults: SimulationDefaults,
    private readonly now: () => Date = () => new Date(),
  ) {
    this.snapshot = {
      server: null,
      port: String(defaults.port),
      allowRemote: defaults.allowRemote,
      speedPosition: speedPosition(defaults.speed),
      connection: "disconnected",
      readings: null,
      pending: {},
      logs: [],
      busy: false,
      error: "",
    };
    this.unsubscribe = client.subscribeNotificationBatches((batch) => this.receive(batch));
  }

  start(): void {
    this.client.sendCommand("getSimulationState", {}).catch((error: unknown) => this.fail("read the server state", error));
  }

  dispose(): void {
    this.disposed = true;
    this.unsubscribe();
    if (this.timer !== undefined) clearTimeout(this.timer);
    if (this.logTimer !== undefined) clearTimeout(this.logTimer);
    this.listeners.clear();
  }

  /**
   * Whether the window is shown. A hidden window stops reading and keeps the log rows that
   * arrive without showing them; shown again, it shows them and reads at once.
   */
  setVisible(visible: boolean): void {
    if (visible === this.visible) return;
    this.visible = visible;
    if (!visible) {
      if (this.timer !== undefined) clearTimeout(this.timer);
      this.timer = undefined;
      return;
    }
    if (this.pendingRows.length) this.update({});
    if (this.snapshot.connection === "connected") this.schedule(0);
  }

  current = (): SimulationSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  setPort(port: string): void {
    this.update({ port });
  }

  setAllowRemote(allowRemote: boolean): void {
    this.update({ allowRemote });
  }

  setSpeedPosition(position: number): void {
    if (!(position in simulationSpeeds)) return;
    this.update({ speedPosition: position });
    if (this.snapshot.connection === "connected") this.write("speed", simulationSpeeds[position]);
  }

  setManualControl(manual: boolean): void {
    this.write("manualControl", manual);
  }

  setActuator(key: "fillValve" | "drainValve" | "heater", on: boolean): void {
    this.write(key, on);
  }

  async startServer(): Promise<void> {
    const port = parsePort(this.snapshot.port);
    if (port === undefined) {
      this.update({ error: invalidPortMessage });
      return;
    }
    if (this.snapshot.busy || !serverIdle(this.snapshot.server?.status)) return;
    this.update({ busy: true, error: "" });
    try {
      const answer = await this.client.sendCommand("startSimulationServer", {
        port,
        allowRemote: this.snapshot.allowRemote,
        speed: simulationSpeeds[this.snapshot.speedPosition],
      });
      if (answer.statusCode !== 0) {
        const reason = this.snapshot.server?.error;
        this.update({
          error: reason
            ? `The simulation server could not start: ${reason}`
            : `The simulation server could not start (${answer.statusCodeName ?? statusCodeName(answer.statusCode)}).`,
        });
      }
    } catch (error) {
      this.fail("start the simulation server", error);
    } finally {
      this.update({ busy: false });
      // The server may have come up while the command was still on its way.
      const server = this.snapshot.server;
      if (server?.status === "running" && this.snapshot.connection === "disconnected") void this.connect(server);
    }
  }

  async stopServer(): Promise<void> {
    if (this.snapshot.busy) return;
    this.update({ busy: true, error: "" });
    this.connectionGeneration += 1;
    try {
      // This window's session leaves first, so it does not see the server vanish and retry.
      if (this.snapshot.connection !== "disconnected") await this.client.sendCommand("disconnect", {});
      this.dropConnection();
      await this.client.sendCommand("stopSimulationServer", {});
    } catch (error) {
      this.fail("stop the simulation server", error);
    } finally {
      this.update({ busy: false });
    }
  }

  // ---- Incoming ------------------------------------------------------------------------------

  private receive(batch: readonly BridgeNotification[]): void {
    if (holdsDataChangesOnly(batch)) return;
    const rows: LogEntry[] = [];
    let state: SimulationStateNotification | undefined;
    for (const notification of batch) {
      if (notification.type === "simulationState") {
        state = notification;
        rows.push(...this.serverRows(notification));
      } else if (notification.type === "log") {
        rows.push({
          timestamp: notification.timestamp,
          level: notification.level,
          category: notification.category,
          message: notification.message,
        });
      } else if (notification.type === "clientState" && notification.state !== "connected") {
        if (notification.state === "disconnected" || notification.state === "error") this.dropConnection();
      }
    }
    if (rows.length) this.appendLogs(rows);
    if (state) this.serverChanged(state);
  }

  private serverRows(state: SimulationStateNotification): LogEntry[] {
    // The first state brings what the server still holds: its current run's output so far.
    if (this.serverLinesTaken < 0) this.serverLinesTaken = state.logSequence - state.logs.length;
    const { lines, taken } = newServerLines(state, this.serverLinesTaken);
    this.serverLinesTaken = taken;
    const now = this.now();
    return lines.map((line) => serverLogEntry(line, now));
  }

  private serverChanged(state: SimulationStateNotification): void {
    const first = this.snapshot.server === null;
    const change: Partial<SimulationSnapshot> = { server: state };
    // A server that already runs when the window opens keeps its own settings.
    if (first && state.status !== "stopped") {
      change.port = String(state.port);
      change.allowRemote = state.allowRemote;
      change.speedPosition = speedPosition(state.speed);
    }
    if (state.status === "failed" && state.error) change.error = `The simulation server failed: ${state.error}`;
    this.update(change);
    if (state.status === "running" && this.snapshot.connection === "disconnected" && !this.snapshot.busy) {
      void this.connect(state);
    } else if (state.status !== "running" && state.status !== "starting") {
      this.connectionGeneration += 1;
      if (this.snapshot.connection !== "disconnected") {
        this.client.sendCommand("disconnect", {}).catch(() => undefined);
        this.dropConnection();
      }
    }
  }

  // ---- This window's connection ------------------------------------------------------------

  private async connect(state: SimulationStateNotification): Promise<void> {
    const generation = ++this.connectionGeneration;
    const endpointUrl = state.endpointUrl || `opc.tcp://localhost:${state.port}`;
    this.update({ connection: "connecting" });
    try {
      const configured = await this.client.sendCommand("setClientConfiguration", {
        jsonConfig: JSON.stringify({ endpointUrl }),
      });
      if (generation !== this.connectionGeneration) return;
      if (configured.statusCode !== 0) throw new Error(configured.statusCodeName ?? statusCodeName(configured.statusCode));
      const connected = await this.client.sendCommand("connect", {});
      if (generation !== this.connectionGeneration) return;
      if (connected.statusCode !== 0 || connected.retrying === true) {
        throw new Error(connected.statusCodeName ?? statusCodeName(connected.statusCode));
      }
      this.update({ connection: "connected" });
      const wanted = simulationSpeeds[this.snapshot.speedPosition];
      if (state.speed !== wanted) this.write("speed", wanted);
      this.schedule(0);
    } catch (error) {
      if (generation !== this.connectionGeneration) return;
      this.update({ connection: "disconnected" });
      this.fail(`connect to ${endpointUrl}`, error);
    }
  }

  private dropConnection(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.writes.clear();
    this.update({ connection: "disconnected", readings: null, pending: {} });
  }

  private schedule(milliseconds: number): void {
    if (this.disposed || !this.visible || this.timer !== undefined) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.read();
    }, milliseconds);
  }

  private async read(): Promise<void> {
    if (this.disposed || this.reading || this.snapshot.connection !== "connected") return;
    const generation = this.connectionGeneration;
    const startedAt = this.writeClock;
    this.reading = true;
    try {
      const answers = await this.client.sendOperations(
        processVariables.map((variable) => ({
          operation: "Read",
          maxAge: 0,
          timestampsToReturn: 3,
          nodeToRead: { nodeId: variable.nodeId, attributeId: 13 },
        })),
      );
      if (generation !== this.connectionGeneration || this.snapshot.connection !== "connected") return;
      const readings = readingsFrom(
        answers.map((answer) =>
          answer.serviceResult === 0 ? (answer.result as { valueText?: unknown } | undefined)?.valueText : undefined,
        ),
      );
      if (readings) this.readingsArrived(readings, startedAt);
    } catch {
      // A slow answer is followed by the next reading; a lost connection ends the polling.
    } finally {
      this.reading = false;
      if (this.snapshot.connection === "connected") this.schedule(readingIntervalMilliseconds);
    }
  }

  private readingsArrived(readings: Readings, startedAt: number): void {
    for (const [key, write] of this.writes) if (write.answeredAt <= startedAt) this.writes.delete(key);
    if (readings.lastEvent && readings.lastEvent !== this.lastEvent) {
      this.lastEvent = readings.lastEvent;
      this.appendLogs([{ timestamp: this.clock(), level: "info", category: "Server", message: serverEntryMessage(readings) }]);
    }
    // Every repaint costs the window's page, so a poll that shows the same values and confirms
    // no write leaves the snapshot as it was.
    const pending = this.pendingValues();
    if (sameReadings(this.snapshot.readings, readings) && samePending(this.snapshot.pending, pending)) {
      this.update({});
      return;
    }
    this.update({ readings: sameReadings(this.snapshot.readings, readings) ? this.snapshot.readings : readings, pending });
  }

  private write(key: WritableKey, value: boolean | number): void {
    if (this.snapshot.connection !== "connected") return;
    const write: PendingWrite = { value, answeredAt: Number.POSITIVE_INFINITY };
    this.writes.set(key, write);
    this.update({ pending: this.pendingValues(), error: "" });
    const { nodeId, dataTypeId } = writableVariables[key];
    this.client
      .sendOperations([{ operation: "WriteTypedValue", nodeId, attributeId: 13, dataTypeId, valueJson: writeValueJson(key, value) }])
      .then(([answer]) => {
        if (answer && answer.serviceResult !== 0) throw new Error(statusCodeName(answer.serviceResult));
        if (this.writes.get(key) === write) write.answeredAt = ++this.writeClock;
      })
      .catch((error: unknown) => {
        if (this.writes.get(key) === write) this.writes.delete(key);
        this.update({ pending: this.pendingValues() });
        this.fail(writeNames[key], error);
      });
  }

  private pendingValues(): SimulationSnapshot["pending"] {
    return Object.fromEntries([...this.writes].map(([key, write]) => [key, write.value]));
  }

  // ---- The log ------------------------------------------------------------------------------

  dismissError = (): void => {
    this.update({ error: "" });
  };

  clearLog = (): void => {
    this.pendingRows = [];
    this.update({ logs: [] });
  };

  private appendLogs(rows: readonly LogEntry[]): void {
    this.pendingRows.push(...rows);
    // A hidden window keeps no more than it could show.
    if (this.pendingRows.length > 2 * maximumLogRows) this.pendingRows = [...truncateLogRows(this.pendingRows, maximumLogRows)];
    // While the readings come, the rows go with the next of them; otherwise the first rows after a
    // quiet second are shown at once and those that follow them wait.
    if (!this.visible || this.logTimer !== undefined || this.snapshot.connection === "connected") return;
    this.update({});
  }

  private takePendingRows(): readonly LogEntry[] | undefined {
    if (this.pendingRows.length === 0) return undefined;
    const rows = this.pendingRows;
    this.pendingRows = [];
    // Debug rows and the others keep the newest rows of their own, so the client's Debug lines
    // never push the server's output and the process events out.
    return truncateLogRows([...this.snapshot.logs, ...rows], maximumLogRows);
  }

  private armLogTimer(): void {
    if (this.disposed || this.logTimer !== undefined) return;
    this.logTimer = setTimeout(() => {
      this.logTimer = undefined;
      if (this.pendingRows.length && this.visible && this.snapshot.connection !== "connected") this.update({});
    }, logFlushMilliseconds);
  }

  private clock(): string {
    return clockText(this.now());
  }

  private fail(action: string, error: unknown): void {
    const reason = error instanceof Error ? error.message : String(error);
    this.update({ error: `Could not ${action}: ${reason}` });
  }

  private update(change: Partial<SimulationSnapshot>): void {
    if (this.disposed) return;
    // Rows waiting to be shown go with any change of a shown window, in the same repaint.
    const logs = this.visible && !("logs" in change) ? this.takePendingRows() : undefined;
    if (logs) {
      change = { ...change, logs };
      this.armLogTimer();
    } else if (Object.keys(change).length === 0) return;
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of this.listeners) listener();
  }
}
