import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { operationFeedbackEntries } from "../shared/operation-feedback";
import { fixtureSchemas } from "../values/typed-value-fixture";
import { copyAttributeJson } from "./attribute-copy";

const page = globalThis as unknown as Record<string, unknown>;
const schemas = fixtureSchemas();
const readResult = (value: unknown, dataTypeId: string, extra: Record<string, unknown> = {}) => ({
  valueJson: JSON.stringify({ UaType: dataTypeId === "i=12" ? 12 : 11, Value: value }),
  dataTypeId,
  runtimeDataTypeId: dataTypeId,
  schemas,
  schemaComplete: true,
  writable: true,
  constraint: {},
  valueKind: "dataValue",
  ...extra,
});
const source = { bridge: {} as BridgeClient, nodeId: "ns=1;s=Big", attributeId: 13 };

// The program's window channel: what the page posts, the native side's answer to each, and the
// page's own clipboard.
function installProgram(success = true) {
  const posted: Record<string, unknown>[] = [];
  page.xqPlatform = "linux";
  page.xqWindow = {
    postMessage(message: string) {
      if (!message.startsWith("binary-clipboard:")) return;
      const request = JSON.parse(message.slice("binary-clipboard:".length));
      posted.push(request);
      const answer = success ? { id: request.id, success: true, base64: "" } : { id: request.id, success: false, status: 0x80030000 };
      queueMicrotask(() => (page.__xqBinaryClipboardReceive as (raw: unknown) => void)(answer));
    },
  };
  const writeText = vi.fn(async (_text: string) => undefined);
  vi.stubGlobal("navigator", { clipboard: { writeText } });
  return { posted, writeText };
}

const failures = () => operationFeedbackEntries().filter((entry) => entry.title === "Copy failed");

describe("Copy of an attribute as JSON", () => {
  afterEach(() => {
    delete page.xqPlatform;
    delete page.xqWindow;
    vi.unstubAllGlobals();
  });

  it.each<[string, ReturnType<typeof readResult>, string]>([
    ["a Double[20000]", readResult(Array.from({ length: 20000 }, (_, i) => i / 4), "i=11"), "raw"],
    ["a String of 70,000 characters", readResult("x".repeat(70000), "i=12"), "variant"],
    // Only the value's first part is here: copied from the page, the rest would be lost.
    ["the first part of a String", readResult("line 0000000\n", "i=12", { preview: { summary: "String, 16 MiB", length: 16777216, shown: 13 } }), "dataValue"],
  ])("leaves %s to the native side, which reads it whole", async (_case, result, format) => {
    const { posted, writeText } = installProgram();
    const before = failures().length;
    await copyAttributeJson(result, format as "raw", source);
    expect(posted).toEqual([
      expect.objectContaining({ action: "copyValue", nodeId: "ns=1;s=Big", attributeId: 13, dataTypeId: result.dataTypeId, format, encoding: "json" }),
    ]);
    expect(writeText).not.toHaveBeenCalled();
    expect(failures()).toHaveLength(before);
  });

  it("puts a small value's JSON on the clipboard itself", async () => {
    const { posted, writeText } = installProgram();
    await copyAttributeJson(readResult([1.5, 2.5], "i=11"), "raw", source);
    expect(posted).toEqual([]);
    expect(writeText).toHaveBeenCalledWith("[1.5,2.5]");
  });

  it("copies no first part in place of a whole value", async () => {
    const { writeText } = installProgram();
    const before = failures().length;
    const preview = readResult("line 0000000\n", "i=12", { preview: { summary: "String, 16 MiB", length: 16777216, shown: 13 } });
    await copyAttributeJson(preview, "raw");
    expect(writeText).not.toHaveBeenCalled();
    expect(failures()).toHaveLength(before + 1);
  });

  it("says so when the native side cannot copy a large value", async () => {
    installProgram(false);
    const before = failures().length;
    await copyAttributeJson(readResult("x".repeat(70000), "i=12"), "raw", source);
    expect(failures()).toHaveLength(before + 1);
  });
});
