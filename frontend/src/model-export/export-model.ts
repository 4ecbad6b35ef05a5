// The information-model export dialog as data: the phases that the export's notifications and
// its command result lead to, the texts shown for them, and the command parameters.
import type { InformationModelExportNotification } from "../bridge/messages";
import { formatStatusCodeNumber } from "../shared/status-code";

export const cancelledByClient = 2150367232;
export const exportTimeoutMilliseconds = 86_400_000;

export type ExportPhase =
  | { kind: "setup" }
  | { kind: "choosing" }
  | { kind: "crawling"; nodesFound: number; attributesRead: number; attributesTotal: number }
  | { kind: "writing" }
  | {
      kind: "finished";
      directory: string;
      files: readonly string[];
      fileCount: number;
      nodeCount: number;
      warningCount: number;
      warnings: readonly string[];
    }
  | { kind: "failed"; message: string };

export const setupPhase: ExportPhase = { kind: "setup" };

const count = (value: unknown): number =>
  typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : 0;

export function failureMessage(status: number | undefined, statusCodeName?: string, message?: string): string {
  if (message !== undefined) return message;
  switch (status) {
    case 2151481344:
      return "Information model export needs the xq\\Torvan desktop application.";
    case 2156527616:
      return "The connection to the server was lost.";
    case 2158952448:
      return "Another information model export is still running.";
    default:
      return `The export failed: ${formatStatusCodeNumber(status ?? 0, statusCodeName || undefined)}.`;
  }
}

// The file names may be capped for the page while "fileCount" says how many were written; a
// count that contradicts the names it came with is not believed.
function writtenFileCount(notification: InformationModelExportNotification, files: readonly string[]): number {
  const reported = (notification as { fileCount?: unknown }).fileCount;
  return typeof reported === "number" && Number.isSafeInteger(reported) && reported >= files.length
    ? reported
    : files.length;
}

export function phaseOf(notification: InformationModelExportNotification): ExportPhase {
  switch (notification.state) {
    case "crawling":
      return {
        kind: "crawling",
        nodesFound: count(notification.nodesFound),
        attributesRead: count(notification.attributesRead),
        attributesTotal: count(notification.attributesTotal),
      };
    case "writing":
      return { kind: "writing" };
    case "finished": {
      const files = notification.files ?? [];
      const warnings = notification.warnings ?? [];
      return {
        kind: "finished",
        directory: notification.directory ?? "",
        files,
        fileCount: writtenFileCount(notification, files),
        nodeCount: count(notification.nodeCount),
        warningCount: notification.warningCount ?? warnings.length,
        warnings,
      };
    }
    case "cancelled":
      return setupPhase;
    case "failed":
    default:
      return {
        kind: "failed",
        message: failureMessage(notification.status, notification.statusCodeName, notification.message),
      };
  }
}

export function isFinal(phase: ExportPhase): boolean {
  return phase.kind !== "choosing" && phase.kind !== "crawling" && phase.kind !== "writing";
}

/** Where the dialog goes when the command answers, given the final phase its notifications gave. */
export function phaseAfterResult(
  current: ExportPhase,
  final: ExportPhase | undefined,
  statusCode: number,
  statusCodeName?: string,
): ExportPhase {
  if (final) return final;
  if (statusCode === 0) return current;
  if (statusCode === cancelledByClient) return setupPhase;
  return { kind: "failed", message: failureMessage(statusCode, statusCodeName) };
}

export function formatCount(value: number, locale?: string): string {
  return new Intl.NumberFormat(locale).format(value);
}

export function progressText(phase: ExportPhase, locale?: string): string {
  const n = (value: number) => formatCount(value, locale);
  switch (phase.kind) {
    case "choosing":
      return "Choose a folder for the NodeSet files\u2026";
    case "crawling":
      return phase.attributesTotal > 0
        ? `Reading attributes of ${n(phase.nodesFound)} nodes: ${n(phase.attributesRead)} of ${n(phase.attributesTotal)}`
        : `Browsing the address space: ${n(phase.nodesFound)} nodes found`;
    case "writing":
      return "Writing NodeSet files\u2026";
    default:
      return "";
  }
}

/** The bar's percentage while it is determinate, else undefined. */
export function progressPercent(phase: ExportPhase): number | undefined {
  if (phase.kind !== "crawling" || phase.attributesTotal === 0) return undefined;
  return Math.min(100, (100 * phase.attributesRead) / phase.attributesTotal);
}

export function finishedSummary(nodeCount: number, fileCount: number, locale?: string): string {
  return `Exported ${formatCount(nodeCount, locale)} nodes to ${formatCount(fileCount, locale)} ${fileCount === 1 ? "file" : "files"}.`;
}

export function warningNotice(warningCount: number, locale?: string): string {
  return warningCount === 1 ? "1 part could not be exported." : `${formatCount(warningCount, locale)} parts could not be exported.`;
}

/** The closing line of the warning list when the count exceeds the listed warnings. */
export function moreWarnings(warningCount: number, listed: number, locale?: string): string | undefined {
  return warningCount > listed ? `and ${formatCount(warningCount - listed, locale)} more` : undefined;
}

/** The line under the file list when the page got fewer names than files were written. */
export function moreFiles(fileCount: number, listed: number, locale?: string): string | undefined {
  return fileCount > listed ? `and ${formatCount(fileCount - listed, locale)} more` : undefined;
}

export interface ExportForm {
  selection: ReadonlySet<string>;
  content: "types" | "instances";
  includeInstanceValues: boolean;
  includeMetadata: boolean;
  includeAccessAttributes: boolean;
}

export interface NamespaceRow {
  index: number;
  uri: string;
}

export function exportParameters(form: ExportForm, namespaces: readonly NamespaceRow[]) {
  const instances = form.content === "instances";
  return {
    namespaces: namespaces.filter((entry) => form.selection.has(entry.uri)).map((entry) => entry.uri),
    includeInstances: instances,
    includeInstanceValues: instances && form.includeInstanceValues,
    includeCompleteServer: form.includeMetadata,
    includeAccessAttributes: form.includeAccessAttributes,
  };
}

/** The server's namespaces the user may export: everything but the standard namespace. */
export function exportableNamespaces(entries: readonly NamespaceRow[]): NamespaceRow[] {
  return entries.filter((entry) => entry.index !== 0).map(({ index, uri }) => ({ index, uri }));
}
