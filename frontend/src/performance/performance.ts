// The read-throughput run as the pane sees it: the workload the user sets, its checks, the
// statistics the native run reports, and the arithmetic behind the two dials. No React here.

export type MeasurementMode = "timed" | "continuous";

/** A node as the address-space tree's drag hands it over. */
export interface PerformanceNode {
  readonly nodeId: string;
  readonly displayName: string;
  readonly browseName: string;
  readonly nodeClass: number;
}

export interface PerformanceSettings {
  readonly nodes: readonly PerformanceNode[];
  readonly readsPerRequest: number;
  readonly clients: number;
  readonly outstandingPerClient: number;
  readonly mode: MeasurementMode;
  readonly durationSeconds: number;
}

export const defaultPerformanceSettings: PerformanceSettings = Object.freeze({
  nodes: Object.freeze([]) as readonly PerformanceNode[],
  readsPerRequest: 1,
  clients: 1,
  outstandingPerClient: 1000,
  mode: "timed",
  durationSeconds: 10,
});

export const limits = Object.freeze({
  nodes: 1024,
  readsPerRequest: 1000,
  clients: 16,
  outstandingPerClient: 10000,
  outstandingTotal: 10000,
  readsInFlight: 64000,
  durationSeconds: 86400,
});

export const tooManyNodesMessage = "Use at most 1,024 nodes.";
export const notReadableNodeMessage = "Drop a Variable or VariableType to read its Value attribute.";
export const connectFirstMessage = "Connect to a test server to start.";
export const statisticsFailedMessage = "Could not read performance statistics";
export const invalidStatisticsMessage = "Invalid performance statistics";
export const stopFailedMessage = "Unable to stop benchmark";

const inRange = (value: number, maximum: number) => Number.isInteger(value) && value >= 1 && value <= maximum;

/** The first problem of the settings, in the order a user fixes them, or undefined. */
export function validatePerformanceSettings(settings: PerformanceSettings): string | undefined {
  if (settings.mode === "timed" && !inRange(settings.durationSeconds, limits.durationSeconds)) {
    return "Duration must be 1–86,400 seconds.";
  }
  if (settings.nodes.length === 0) return "Drop at least one variable into Nodes to read.";
  if (settings.nodes.length > limits.nodes) return tooManyNodesMessage;
  if (!inRange(settings.readsPerRequest, limits.readsPerRequest)) return "Reads per request must be 1–1,000.";
  if (!inRange(settings.clients, limits.clients)) return "Number of clients must be 1–16.";
  if (!inRange(settings.outstandingPerClient, limits.outstandingPerClient)) {
    return "Outstanding requests/client must be 1–10,000.";
  }
  const outstanding = settings.clients * settings.outstandingPerClient;
  if (outstanding > limits.outstandingTotal || outstanding * settings.readsPerRequest > limits.readsInFlight) {
    return "Limit the workload to 10,000 outstanding requests and 64,000 in-flight reads in total.";
  }
  return undefined;
}

/** The parameters of the "startPerformance" command. */
export function startParameters(settings: PerformanceSettings): Record<string, unknown> {
  return {
    nodeIds: settings.nodes.map((node) => node.nodeId),
    readsPerRequest: settings.readsPerRequest,
    clients: settings.clients,
    outstandingPerClient: settings.outstandingPerClient,
    durationSeconds: settings.mode === "timed" ? settings.durationSeconds : 0,
  };
}

export type DropOutcome =
  | { readonly kind: "added"; readonly settings: PerformanceSettings }
  | { readonly kind: "duplicate" }
  | { readonly kind: "refused"; readonly message: string };

/** Node classes whose Value attribute a run can read: Variable and VariableType. */
const readableClasses = new Set([2, 16]);

export function dropNode(settings: PerformanceSettings, node: PerformanceNode): DropOutcome {
  if (!readableClasses.has(node.nodeClass)) return { kind: "refused", message: notReadableNodeMessage };
  if (settings.nodes.some((entry) => entry.nodeId === node.nodeId)) return { kind: "duplicate" };
  if (settings.nodes.length >= limits.nodes) return { kind: "refused", message: tooManyNodesMessage };
  return { kind: "added", settings: { ...settings, nodes: [...settings.nodes, node] } };
}

export function nodeLabel(node: PerformanceNode): string {
  return node.displayName || node.browseName;
}

// ---- Statistics ------------------------------------------------------------------------------

export interface PerformanceStatistics {
  readonly running: boolean;
  readonly stopping: boolean;
  readonly activeClients: number;
  readonly connectedClients: number;
  readonly completed: number;
  readonly bytes: number;
  readonly errors: number;
  readonly outstanding: number;
  readonly statusCode: number;
  readonly elapsedSeconds: number;
  readonly durationSeconds: number;
}

export const zeroStatistics: PerformanceStatistics = Object.freeze({
  running: false,
  stopping: false,
  activeClients: 0,
  connectedClients: 0,
  completed: 0,
  bytes: 0,
  errors: 0,
  outstanding: 0,
  statusCode: 0,
  elapsedSeconds: 0,
  durationSeconds: 0,
});

const flagKeys = ["running", "stopping"] as const;
const numberKeys = Object.keys(zeroStatistics).filter(
  (key) => !(flagKeys as readonly string[]).includes(key),
) as (keyof PerformanceStatistics)[];

/** The statistics of a "GetPerformanceStatistics" answer; throws on anything else. */
export function checkStatistics(result: unknown): PerformanceStatistics {
  if (typeof result !== "object" || result === null || Array.isArray(result)) throw new Error(invalidStatisticsMessage);
  const record = result as Record<string, unknown>;
  for (const key of flagKeys) {
    if (typeof record[key] !== "boolean") throw new Error(invalidStatisticsMessage);
  }
  for (const key of numberKeys) {
    const value = record[key];
    if (typeof value !== "number" || !Number.isFinite(value) || value < 0) throw new Error(invalidStatisticsMessage);
  }
  const checked: Record<string, unknown> = {};
  for (const key of Object.keys(zeroStatistics)) checked[key] = record[key];
  return checked as unknown as PerformanceStatistics;
}

export interface Rates {
  readonly messages: number;
  readonly kbytes: number;
}

export const zeroRates: Rates = Object.freeze({ messages: 0, kbytes: 0 });

/** Rates between two statistics; a clock that did not move or counters that fell give zero. */
export function ratesBetween(previous: PerformanceStatistics, current: PerformanceStatistics): Rates {
  const seconds = current.elapsedSeconds - previous.elapsedSeconds;
  if (!(seconds > 0) || current.completed < previous.completed || current.bytes < previous.bytes) return zeroRates;
  return {
    messages: (current.completed - previous.completed) / seconds,
    kbytes: (current.bytes - previous.bytes) / seconds / 1000,
  };
}

/** While running, interval rates since the last poll; afterwards whole-run averages. */
export function currentRates(previous: PerformanceStatistics, current: PerformanceStatistics): Rates {
  return ratesBetween(current.running ? previous : zeroStatistics, current);
}

// ---- Dials -----------------------------------------------------------------------------------

export const dialStartDegrees = 150;
export const dialSweepDegrees = 240;
export const dialTickCount = 41;
export const messagesPerTurn = 500000;

export interface NeedlePosition {
  /** 0 on the first turn. */
  readonly turn: number;
  readonly angle: number;
}

export function needlePosition(value: number, maximum: number, multiTurn: boolean): NeedlePosition {
  const ratio = Number.isFinite(value) && maximum > 0 ? Math.max(0, value) / maximum : 0;
  const turn = multiTurn ? Math.max(0, Math.ceil(ratio) - 1) : 0;
  const progress = Math.min(1, ratio - turn);
  return { turn, angle: dialStartDegrees + 360 * turn + dialSweepDegrees * progress };
}

/** The smallest of 1, 2, 5 and 10 times a power of ten that holds the peak, at least 1,000. */
export function niceScale(peak: number): number {
  const wanted = Math.max(1000, Number.isFinite(peak) ? peak : 0);
  const decade = 10 ** Math.floor(Math.log10(wanted));
  for (const step of [1, 2, 5, 10]) {
    if (step * decade >= wanted) return step * decade;
  }
  return 10 * decade;
}

const compactFormat = new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 });

export function compactNumber(value: number): string {
  return compactFormat.format(value);
}

export interface DialTick {
  readonly angle: number;
  readonly major: boolean;
  readonly label?: string;
}

export function dialTicks(maximum: number): DialTick[] {
  return Array.from({ length: dialTickCount }, (_unused, index) => {
    const major = index % 5 === 0;
    const angle = dialStartDegrees + index * (dialSweepDegrees / (dialTickCount - 1));
    return major ? { angle, major, label: compactNumber((maximum * index) / (dialTickCount - 1)) } : { angle, major };
  });
}

/** The offset text of a multi-turn dial beyond its first turn, else undefined. */
export function turnText(turn: number, maximum: number): string | undefined {
  return turn > 0 ? "Turn " + (turn + 1) + " · +" + compactNumber(turn * maximum) : undefined;
}

export function readoutText(value: number): string {
  const shown = Number.isFinite(value) ? Math.max(0, value) : 0;
  return shown.toLocaleString(undefined, {
    minimumFractionDigits: shown < 100 ? 1 : 0,
    maximumFractionDigits: shown < 100 ? 1 : 0,
  });
}

/** The line under the dials once a run has taken time. */
export function statisticsLine(statistics: PerformanceStatistics): string | undefined {
  if (!(statistics.elapsedSeconds > 0)) return undefined;
  const grouped = (value: number) => value.toLocaleString(undefined, { maximumFractionDigits: 0 });
  return (
    grouped(statistics.connectedClients) +
    " connected · " +
    grouped(statistics.outstanding) +
    " outstanding · " +
    grouped(statistics.completed) +
    " responses · " +
    grouped(statistics.bytes / 1000) +
    " kByte values · " +
    grouped(statistics.errors) +
    " errors."
  );
}
