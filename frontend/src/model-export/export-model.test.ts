import { describe, expect, it } from "vitest";
import type { InformationModelExportNotification } from "../bridge/messages";
import {
  exportParameters,
  exportableNamespaces,
  finishedSummary,
  moreWarnings,
  phaseAfterResult,
  phaseOf,
  progressPercent,
  progressText,
  setupPhase,
  warningNotice,
  type ExportPhase,
} from "./export-model";

const note = (change: Partial<InformationModelExportNotification>): InformationModelExportNotification => ({
  type: "informationModelExport",
  state: "crawling",
  ...change,
});

describe("phases from notifications", () => {
  it.each<[string, InformationModelExportNotification, ExportPhase]>([
    ["crawling without counters", note({}), { kind: "crawling", nodesFound: 0, attributesRead: 0, attributesTotal: 0 }],
    ["writing", note({ state: "writing" }), { kind: "writing" }],
    ["cancelled back to the form", note({ state: "cancelled", status: 2150367232 }), setupPhase],
    ["failed with the host's message", note({ state: "failed", status: 2155020288, message: "The selected namespaces define no types. Include instances to export their nodes." }), { kind: "failed", message: "The selected namespaces define no types. Include instances to export their nodes." }],
    ["failed without folder dialog", note({ state: "failed", status: 2151481344 }), { kind: "failed", message: "Information model export needs the xq\\Torvan desktop application." }],
    ["failed on a lost connection", note({ state: "failed", status: 2156527616 }), { kind: "failed", message: "The connection to the server was lost." }],
    ["failed while another runs", note({ state: "failed", status: 2158952448 }), { kind: "failed", message: "Another information model export is still running." }],
    ["failed with another status", note({ state: "failed", status: 2148139008, statusCodeName: "BadTimeout" }), { kind: "failed", message: "The export failed: BadTimeout (0x800A0000)." }],
    ["finished with nothing but the state", note({ state: "finished" }), { kind: "finished", directory: "", files: [], fileCount: 0, nodeCount: 0, warningCount: 0, warnings: [] }],
  ])("%s", (_name, notification, expected) => {
    expect(phaseOf(notification)).toEqual(expected);
  });

  it.each([
    ["counts the warnings when no count came", { warnings: ["a", "b"] }, { warningCount: 2 }],
    ["keeps the full warning count", { warningCount: 250, warnings: Array(200).fill("w") }, { warningCount: 250 }],
    ["counts the names without a file count", { files: ["a.NodeSet2.xml", "b.NodeSet2.xml"] }, { fileCount: 2 }],
    ["believes a file count above the names it caps", { files: Array(1000).fill("f"), fileCount: 1203 }, { fileCount: 1203 }],
    ["disbelieves a file count below the names", { files: ["a", "b"], fileCount: 1 }, { fileCount: 2 }],
  ])("finished: %s", (_name, change, expected) => {
    expect(phaseOf(note({ state: "finished", ...change } as Partial<InformationModelExportNotification>))).toMatchObject(expected);
  });
});

describe("the phase once the command answers", () => {
  const crawling: ExportPhase = { kind: "crawling", nodesFound: 3, attributesRead: 0, attributesTotal: 0 };
  const finished = phaseOf(note({ state: "finished", nodeCount: 5 }));
  it.each<[string, ExportPhase | undefined, number, ExportPhase]>([
    ["the final notification wins over the status", finished, 2150367232, finished],
    ["good without a final notification stays", undefined, 0, crawling],
    ["cancelled returns to the form", undefined, 2150367232, setupPhase],
    ["another status fails", undefined, 2156527616, { kind: "failed", message: "The connection to the server was lost." }],
  ])("%s", (_name, final, status, expected) => {
    expect(phaseAfterResult(crawling, final, status)).toEqual(expected);
  });
});

describe("progress texts", () => {
  it.each<[ExportPhase, string, number | undefined]>([
    [{ kind: "choosing" }, "Choose a folder for the NodeSet files\u2026", undefined],
    [{ kind: "crawling", nodesFound: 12345, attributesRead: 0, attributesTotal: 0 }, "Browsing the address space: 12,345 nodes found", undefined],
    [{ kind: "crawling", nodesFound: 2000, attributesRead: 500, attributesTotal: 2000 }, "Reading attributes of 2,000 nodes: 500 of 2,000", 25],
    [{ kind: "crawling", nodesFound: 10, attributesRead: 30, attributesTotal: 20 }, "Reading attributes of 10 nodes: 30 of 20", 100],
    [{ kind: "writing" }, "Writing NodeSet files\u2026", undefined],
  ])("%j", (phase, text, percent) => {
    expect(progressText(phase, "en-US")).toBe(text);
    expect(progressPercent(phase)).toBe(percent);
  });

  it.each([
    [finishedSummary(1, 1, "en-US"), "Exported 1 nodes to 1 file."],
    [finishedSummary(4711, 1203, "en-US"), "Exported 4,711 nodes to 1,203 files."],
    [warningNotice(1, "en-US"), "1 part could not be exported."],
    [warningNotice(250, "en-US"), "250 parts could not be exported."],
    [moreWarnings(250, 200, "en-US"), "and 50 more"],
    [moreWarnings(200, 200, "en-US"), undefined],
  ])("%s", (actual, expected) => {
    expect(actual).toBe(expected);
  });
});

describe("the command parameters", () => {
  const namespaces = exportableNamespaces([
    { index: 0, uri: "http://opcfoundation.org/UA/" },
    { index: 1, uri: "urn:server" },
    { index: 2, uri: "urn:plant" },
  ]);

  it("never offers the standard namespace", () => {
    expect(namespaces.map((entry) => entry.index)).toEqual([1, 2]);
  });

  it.each([
    [{ content: "types" as const, includeInstanceValues: true }, { includeInstances: false, includeInstanceValues: false }],
    [{ content: "instances" as const, includeInstanceValues: true }, { includeInstances: true, includeInstanceValues: true }],
    [{ content: "instances" as const, includeInstanceValues: false }, { includeInstances: true, includeInstanceValues: false }],
  ])("%j", (change, expected) => {
    const params = exportParameters(
      { selection: new Set(["urn:plant", "urn:server"]), includeMetadata: true, includeAccessAttributes: false, ...change },
      namespaces,
    );
    expect(Object.keys(params)).toEqual(["namespaces", "includeInstances", "includeInstanceValues", "includeCompleteServer", "includeAccessAttributes"]);
    expect(params).toEqual({ namespaces: ["urn:server", "urn:plant"], includeCompleteServer: true, includeAccessAttributes: false, ...expected });
  });
});
