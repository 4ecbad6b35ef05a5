// The log window's history of application log rows: what the native side delivered since the
// window opened (or since the last clearing), cut to the retention limit, which Debug rows and
// the other rows each have for themselves.

export interface LogEntry {
  timestamp: string;
  level: string;
  category: string;
  message: string;
}

export interface LogHistory {
  logs: readonly LogEntry[];
  maximumRows: number;
  updateMaximumRows(maximumRows: number): void;
  clear(): void;
}

export const initialMaximumLogRows = 10000;
export const minimumLogRows = 100;
export const maximumLogRows = 100000;

export function clampMaximumLogRows(requested: number): number {
  // The native side takes only whole numbers within the range, so the page never posts others.
  if (typeof requested !== "number" || Number.isNaN(requested) || requested === 0) {
    return minimumLogRows;
  }
  return Math.min(maximumLogRows, Math.max(minimumLogRows, Math.trunc(requested)));
}

// Debug rows and all other rows each keep the newest `maximumRows` of their own: the stack's
// Debug lines from the publish loop come by the thousand an hour and must not push the
// connects, exports and warnings out of the history.
function newestRows(rows: readonly LogEntry[], maximumRows: number): readonly LogEntry[] {
  if (rows.length <= maximumRows) return rows;
  let debug = 0;
  for (const row of rows) if (row.level === "debug") debug += 1;
  let dropDebug = Math.max(0, debug - maximumRows);
  let dropOthers = Math.max(0, rows.length - debug - maximumRows);
  if (dropDebug === 0 && dropOthers === 0) return rows;
  const kept: LogEntry[] = [];
  for (const row of rows) {
    if (row.level === "debug" ? dropDebug-- > 0 : dropOthers-- > 0) continue;
    kept.push(row);
  }
  return kept;
}

// Only what follows the batch's last clearing survives it: rows before a clearing in the same
// batch were already dropped by the native side.
export function applyLogBatch(
  rows: readonly LogEntry[],
  maximumRows: number,
  batch: readonly { type: string }[],
): readonly LogEntry[] {
  let start = 0;
  let kept = rows;
  for (let index = batch.length - 1; index >= 0; index -= 1) {
    if (batch[index].type === "logHistoryCleared") {
      start = index + 1;
      kept = [];
      break;
    }
  }
  const added: LogEntry[] = [];
  for (let index = start; index < batch.length; index += 1) {
    const notification = batch[index] as { type: string } & Partial<LogEntry>;
    if (notification.type !== "log") continue;
    added.push({
      timestamp: notification.timestamp as string,
      level: notification.level as string,
      category: notification.category as string,
      message: notification.message as string,
    });
  }
  if (added.length === 0 && kept === rows) return rows;
  return newestRows(added.length === 0 ? kept : [...kept, ...added], maximumRows);
}

export function truncateLogRows(rows: readonly LogEntry[], maximumRows: number) {
  return newestRows(rows, maximumRows);
}
