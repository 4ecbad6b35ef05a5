import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { valueJsonTransport } from "../bridge/value-json-transport";
import {
  copyStandaloneValueToClipboard,
  copyValueToClipboard,
  readBinaryClipboard,
  readClipboardForPaste,
  readTextClipboard,
  writeBinaryClipboard,
  writeTextClipboard,
} from "./binary-clipboard";
import { fixtureSchemas } from "./typed-value-fixture";
import { standaloneDocument, typedValueDocument, type TypedValueDocument } from "./typed-value";
import { type ValueSchema } from "./value-schema";
import {
  clipboardView,
  copiesOnNativeSide,
  copyChoiceProblem,
  decodeValueText,
  encodeValueText,
  heldClipboardGoneMessage,
  heldValueToken,
  pasteReferenceJson,
  pasteTextLimitMessage,
  standaloneCopyLimitMessage,
  standaloneNativeCopyJson,
  restorePastedDocument,
  valueCopyMessage,
  valueEncodingConverter,
  xmlMatrixMessage,
} from "./valueEncodingConverter";

const schemas = fixtureSchemas();
const schema = (id: string) => schemas.find((entry) => entry.id === id) as ValueSchema;

function bridgeAnswering(answer: (operation: Record<string, unknown>) => unknown) {
  const sendOperations = vi.fn(async (operations: Record<string, unknown>[]) => operations.map(answer));
  return { bridge: { sendOperations } as unknown as BridgeClient, sendOperations };
}

function matrixDocument(dimensions: number[]): TypedValueDocument {
  const document = standaloneDocument(schema("i=6"), schemas);
  document.value = { UaType: 6, Value: [], Dimensions: dimensions };
  return document;
}

describe("valueEncodingConverter", () => {
  it.each([
    ["encode", "xml", 0x803d0000, "XML cannot preserve this value exactly. Use JSON or Binary."],
    ["encode", "json", 0x80740000, "Value encoding failed: BadTypeMismatch (0x80740000)"],
    ["decode", "xml", 0x803d0000, "Value decoding failed: BadNotSupported (0x803D0000)"],
    // A paste above the editor's bound says the bound and how to paste a part instead.
    ["decode", "binary", 0x80080000, 'The pasted value is larger than the 32 MiB of JSON the value editor can open. Copy a part of it with an index range (for example "0:9999") and paste that instead.'],
    ["encode", "binary", 0x80080000, "Value encoding failed: BadEncodingLimitsExceeded (0x80080000)"],
  ] as const)("%s %s answered %i", async (direction, encoding, serviceResult, message) => {
    const { bridge } = bridgeAnswering(() => ({ handle: 1, serviceResult, result: {} }));
    await expect(
      valueEncodingConverter(bridge).convert({ direction, encoding, format: "raw", value: "1", dataTypeId: "i=6" }),
    ).rejects.toThrow(message);
  });

  // Binary data is pasted as Base64 of up to 24 MiB; texts keep the clipboard's 6 MiB.
  it.each<[string, "json" | "binary", "encode" | "decode", number, boolean]>([
    ["a JSON text over 6 MiB", "json", "decode", 7 * 1024 * 1024, false],
    ["Base64 of 20 MiB", "binary", "decode", (20 * 1024 * 1024 * 4) / 3, true],
    ["Base64 of 24 MiB", "binary", "decode", 32 * 1024 * 1024, true],
    ["Base64 over it", "binary", "decode", 32 * 1024 * 1024 + 4, false],
    ["a binary encode over 6 MiB", "binary", "encode", 7 * 1024 * 1024, false],
  ])("%s", async (_case, encoding, direction, characters, sent) => {
    const { bridge, sendOperations } = bridgeAnswering(() => ({ handle: 1, serviceResult: 0, result: {} }));
    const value = "A".repeat(characters);
    const converting = valueEncodingConverter(bridge).convert({ direction, encoding, format: "raw", value, dataTypeId: "i=15" });
    if (sent) await expect(converting).resolves.toEqual({});
    else await expect(converting).rejects.toThrow("Value exceeds the clipboard size limit");
    expect(sendOperations).toHaveBeenCalledTimes(sent ? 1 : 0);
  });
});

describe("encodeValueText", () => {
  it("sends the value with its native digits and the standalone flag", async () => {
    const { bridge, sendOperations } = bridgeAnswering(() => ({ handle: 1, serviceResult: 0, result: { encodedValue: "AAAA" } }));
    const document = standaloneDocument(schema("i=8"), schemas);
    document.value = { UaType: 8, Value: "-9223372036854775808" };
    await expect(encodeValueText(bridge, document, "raw", "base64")).resolves.toBe("AAAA");
    expect(sendOperations.mock.calls[0][0]).toEqual([
      {
        operation: "ConvertValueEncoding",
        direction: "encode",
        encoding: "binary",
        format: "raw",
        value: '{"UaType":8,"Value":"-9223372036854775808"}',
        dataTypeId: "i=8",
        standalone: true,
      },
    ]);
  });

  it.each([
    [[2, 0], xmlMatrixMessage],
    [[2, 2147483648], xmlMatrixMessage],
    [[0], undefined],
    [[2, 3], undefined],
  ])("the XML rule for dimensions %j", (dimensions, problem) => {
    expect(copyChoiceProblem(matrixDocument(dimensions), "raw", "xml")).toBe(problem);
    expect(copyChoiceProblem(matrixDocument(dimensions), "raw", "binary")).toBeUndefined();
  });

  it("refuses XML for a matrix without asking the native side", async () => {
    const { bridge, sendOperations } = bridgeAnswering(() => ({ handle: 1, serviceResult: 0, result: { encodedValue: "x" } }));
    await expect(encodeValueText(bridge, matrixDocument([2, 0]), "raw", "xml")).rejects.toThrow(xmlMatrixMessage);
    expect(sendOperations).not.toHaveBeenCalled();
  });

  it("reports an answer without encoded text", async () => {
    const { bridge } = bridgeAnswering(() => ({ handle: 1, serviceResult: 0, result: {} }));
    await expect(encodeValueText(bridge, matrixDocument([0]), "raw", "json")).rejects.toThrow(
      "The native value encoder returned an invalid response",
    );
  });
});

describe("decodeValueText and restoring a paste", () => {
  const byteDocument = () => standaloneDocument(schema("i=3"), schemas);

  it("strips whitespace from Base64 text and keeps the decoded digits", async () => {
    const { bridge, sendOperations } = bridgeAnswering(() => ({
      handle: 1,
      serviceResult: 0,
      result: { valueJson: '{"UaType":3,"Value":7}', runtimeDataTypeId: "ns=0;i=3" },
    }));
    const decoded = await decodeValueText(bridge, byteDocument(), "AA\nE=\r\n", "raw", "base64");
    expect(sendOperations.mock.calls[0][0][0]).toMatchObject({ direction: "decode", encoding: "binary", value: "AAE=" });
    expect(decoded.value).toEqual({ UaType: 3, Value: 7 });
    expect(decoded.runtimeDataTypeId).toBe("i=3");
  });

  it.each([
    [{ valueJson: 5 }, "The native value decoder returned an invalid response"],
    [{ valueJson: "[1]", runtimeDataTypeId: "i=3" }, "The native decoder returned no value envelope"],
    [{ valueJson: '{"UaType":3,"Value":300}', runtimeDataTypeId: "i=3" }, "Value: Error: Integer is out of range"],
  ])("refuses the answer %j", async (result, message) => {
    const { bridge } = bridgeAnswering(() => ({ handle: 1, serviceResult: 0, result }));
    await expect(decodeValueText(bridge, byteDocument(), "x", "raw", "json")).rejects.toThrow(message);
  });

  it("refuses an Int32 value pasted into a Byte document and leaves the document alone", async () => {
    const original = byteDocument();
    const before = JSON.stringify(original.value);
    const { bridge } = bridgeAnswering(() => ({
      handle: 1,
      serviceResult: 0,
      result: { valueJson: '{"UaType":6,"Value":70000}', runtimeDataTypeId: "i=6" },
    }));
    const view = clipboardView(original);
    const pasted = await decodeValueText(bridge, view.document, "70000", "raw", "json");
    expect(() => restorePastedDocument(original, view, pasted)).toThrow("The pasted value must match the selected datatype");
    expect(JSON.stringify(original.value)).toBe(before);
  });

  // Content the native side held since the paste's read: only its token goes, and the size it
  // answered stands for the text in the limit.
  it("decodes held clipboard content by its token and remembers the value's token", async () => {
    const { bridge, sendOperations } = bridgeAnswering(() => ({
      handle: 1,
      serviceResult: 0,
      result: { valueJson: '{"UaType":3,"Value":7}', runtimeDataTypeId: "ns=0;i=3", heldValueToken: "held-9" },
    }));
    const decoded = await decodeValueText(bridge, byteDocument(), { token: "held-8", characters: 40 * 1024 * 1024 }, "raw", "binary").catch(
      (error: Error) => error,
    );
    expect(decoded).toEqual(new Error("Value exceeds the clipboard size limit"));
    expect(sendOperations).not.toHaveBeenCalled();

    const pasted = await decodeValueText(bridge, byteDocument(), { token: "held-8", characters: 22 * 1024 * 1024 }, "raw", "binary");
    const sent = sendOperations.mock.calls[0][0][0];
    expect(sent).toMatchObject({ operation: "ConvertValueEncoding", direction: "decode", value: "", clipboardToken: "held-8" });
    expect(sent).not.toHaveProperty("heldCharacters");
    expect(heldValueToken(pasted.value)).toBe("held-9");
    // An edit makes a new value, which has no token.
    expect(heldValueToken({ ...pasted.value })).toBeUndefined();
  });

  // A held text over the 6 MiB a text may take through the page (a 16 MiB value's Base64, or
  // JSON up to the 8 MiB a JSON paste reads) is the native side's to decode; a text that travels
  // itself keeps that limit, and JSON over 8 MiB is refused with a sentence that says what to do.
  it("sends a held text over the page's clipboard limit by its token, up to what its encoding reads", async () => {
    const { bridge, sendOperations } = bridgeAnswering(() => ({
      handle: 1,
      serviceResult: 0,
      result: { valueJson: '{"UaType":3,"Value":7}', runtimeDataTypeId: "ns=0;i=3" },
    }));
    await decodeValueText(bridge, byteDocument(), { token: "held-base64", characters: 22 * 1024 * 1024 }, "raw", "base64");
    await decodeValueText(bridge, byteDocument(), { token: "held-json", characters: 7 * 1024 * 1024 }, "raw", "json");
    expect(sendOperations.mock.calls.map((call) => call[0][0])).toMatchObject([
      { encoding: "binary", value: "", clipboardToken: "held-base64" },
      { encoding: "json", value: "", clipboardToken: "held-json" },
    ]);
    await expect(decodeValueText(bridge, byteDocument(), { token: "held-json", characters: 8388609 }, "raw", "json")).rejects.toThrow(pasteTextLimitMessage);
    await expect(decodeValueText(bridge, byteDocument(), "x".repeat(6291457), "raw", "json")).rejects.toThrow("Value exceeds the clipboard size limit");
    expect(sendOperations).toHaveBeenCalledTimes(2);
  });

  it("says so when the held content is no longer kept", async () => {
    const { bridge } = bridgeAnswering(() => ({ handle: 1, serviceResult: 0x803e0000, result: {} }));
    await expect(decodeValueText(bridge, byteDocument(), { token: "gone", characters: 4 }, "raw", "json")).rejects.toThrow(heldClipboardGoneMessage);
  });

  it("offers the forms by document", () => {
    const dataValue = typedValueDocument({
      valueJson: '{"UaType":6,"Value":1}',
      dataTypeId: "i=6",
      runtimeDataTypeId: "i=6",
      schemas,
      schemaComplete: true,
      writable: true,
      constraint: {},
      valueKind: "dataValue",
    });
    expect(clipboardView(dataValue).formats).toEqual(["raw", "variant", "dataValue"]);
    expect(clipboardView(byteDocument()).formats).toEqual(["raw"]);
    const variant = standaloneDocument(schema("i=24"), schemas);
    const view = clipboardView(variant);
    expect(view).toMatchObject({ inner: true, formats: ["raw", "variant"] });
    expect(view.document.runtimeDataTypeId).toBe("i=1");
  });
});

describe("a Copy of a whole large value", () => {
  const nodeDocument = (valueJson: string, dataTypeId: string, extra: Record<string, unknown> = {}) =>
    typedValueDocument({ valueJson, dataTypeId, runtimeDataTypeId: dataTypeId, schemas, schemaComplete: true, writable: true, constraint: {}, valueKind: "dataValue", ...extra });
  const text = (characters: number) => JSON.stringify({ UaType: 12, Value: "x".repeat(characters) });
  const doubles = (count: number) => JSON.stringify({ UaType: 11, Value: Array.from({ length: count }, (_, i) => i) });
  const standalone = (id: string, value: Record<string, unknown>) => {
    const document = standaloneDocument(schema(id), schemas);
    document.value = value;
    return document;
  };

  it.each<[string, () => TypedValueDocument, boolean]>([
    ["a small String", () => nodeDocument(text(10), "i=12"), false],
    ["a String at the bound", () => nodeDocument(text(65536), "i=12"), false],
    ["a String over it", () => nodeDocument(text(65537), "i=12"), true],
    ["an array at the bound", () => nodeDocument(doubles(10000), "i=11"), false],
    ["an array over it", () => nodeDocument(doubles(10001), "i=11"), true],
    // Only its first part is here: a Copy from it would lose the rest.
    ["a preview", () => nodeDocument(text(10), "i=12", { preview: { summary: "String, 16 MiB", length: 16777216, shown: 10 } }), true],
    ["a standalone value", () => {
      const document = standaloneDocument(schema("i=12"), schemas);
      document.value = { Value: "x".repeat(70000) };
      return document;
    }, false],
  ])("%s", (_case, document, native) => {
    expect(copiesOnNativeSide(document())).toBe(native);
    // The native side copies XML as it copies JSON and Binary.
    expect(copyChoiceProblem(document(), "raw", "xml")).toBeUndefined();
  });

  // A standalone value is copied natively when its encoded text could be more than the page
  // may put on the clipboard itself; the copy is of the value the editor holds now.
  it.each<[string, () => TypedValueDocument, boolean]>([
    ["a small standalone String", () => standalone("i=12", { UaType: 12, Value: "x".repeat(10) }), false],
    ["a standalone String over the bound", () => standalone("i=12", { UaType: 12, Value: "x".repeat(65537) }), true],
    ["a standalone array over the bound", () => standalone("i=11", { UaType: 11, Value: Array.from({ length: 10001 }, (_, i) => i) }), true],
    // Fewer elements than the bound, but more JSON than a conversion takes.
    ["a standalone array of long texts", () => standalone("i=12", { UaType: 12, Value: Array(700).fill("y".repeat(10000)) }), true],
    ["a node's large value", () => nodeDocument(text(65537), "i=12"), false],
  ])("copies %s natively or not", (_case, document, native) => {
    const shown = document();
    expect(standaloneNativeCopyJson(shown)).toBe(native ? valueJsonTransport(shown.value) : undefined);
  });

  // A paste into a large value sends its shape, not the value itself, beside the pasted text.
  it.each<[string, () => TypedValueDocument, string]>([
    ["a String over the bound", () => nodeDocument(text(65537), "i=12"), '{"UaType":12,"Value":""}'],
    ["an array over the bound", () => nodeDocument(doubles(10001), "i=11"), '{"UaType":11,"Value":[0]}'],
    ["a matrix over the bound", () => nodeDocument(JSON.stringify({ UaType: 11, Value: Array(10002).fill(1), Dimensions: [2, 5001] }), "i=11"), "whole"],
    ["a small array", () => nodeDocument(doubles(3), "i=11"), "whole"],
    ["a standalone array over the bound", () => standalone("i=11", { UaType: 11, Value: Array.from({ length: 10001 }, (_, i) => i) }), '{"UaType":11,"Value":[0]}'],
    ["a standalone String over the bound", () => standalone("i=12", { UaType: 12, Value: "x".repeat(65537) }), '{"UaType":12,"Value":""}'],
    ["a small standalone array", () => standalone("i=11", { UaType: 11, Value: [1, 2] }), "whole"],
  ])("pastes into %s against its shape", (_case, document, reference) => {
    const shown = document();
    expect(pasteReferenceJson(shown)).toBe(reference === "whole" ? valueJsonTransport(shown.value) : reference);
  });

  it.each([
    [0x80080000, /more than the 64 MiB .* index range/],
    [0x80b90000, /larger than the server sends in one message/],
    [0x808a0000, /connect to the server first/],
    // The XML would not read back as the value, as for a small value's XML.
    [0x803d0000, /^XML cannot preserve this value exactly\. Use JSON or Binary\.$/],
    [0x80340000, /^Copying the value failed: BadNodeIdUnknown \(0x80340000\)$/],
  ])("says what failed for status %i", (status, message) => {
    expect(valueCopyMessage(status)).toMatch(message);
  });
});

describe("binary clipboard in the desktop program", () => {
  const page = globalThis as unknown as Record<string, unknown>;
  afterEach(() => {
    delete page.xqPlatform;
    delete page.xqWindow;
    vi.useRealTimers();
  });

  function installWindow(reply?: (request: { id: string; action: string; base64: string }) => unknown) {
    const posted: string[] = [];
    page.xqPlatform = "linux";
    page.xqWindow = {
      postMessage(message: string) {
        posted.push(message);
        const request = JSON.parse(message.slice("binary-clipboard:".length));
        const answer = reply?.(request);
        if (answer !== undefined) queueMicrotask(() => (page.__xqBinaryClipboardReceive as (raw: unknown) => void)(answer));
      },
    };
    return posted;
  }

  it("writes and reads bytes over the window channel, ignoring answers for other ids", async () => {
    const posted = installWindow((request) => {
      (page.__xqBinaryClipboardReceive as (raw: unknown) => void)({ id: "other", success: false });
      return JSON.stringify({ id: request.id, success: true, base64: request.action === "read" ? "AQID" : "" });
    });
    await writeBinaryClipboard("AQID");
    await expect(readBinaryClipboard()).resolves.toBe("AQID");
    expect(posted[0]).toMatch(/^binary-clipboard:\{"id":"[0-9]+-[0-9]+","action":"write","base64":"AQID"\}$/);
  });

  it("asks the native side to copy a whole value and says why it could not", async () => {
    const posted = installWindow((request) => ({ id: request.id, success: posted.length === 1, base64: "", ...(posted.length === 1 ? {} : { status: 0x80080000 }) }));
    const request = { nodeId: "ns=1;s=LargeBytes", attributeId: 13, dataTypeId: "i=15", format: "raw", encoding: "binary" as const };
    await copyValueToClipboard(request, (status) => `status ${status}`);
    await expect(copyValueToClipboard(request, (status) => `status ${status}`)).rejects.toThrow(`status ${0x80080000}`);
    expect(JSON.parse(posted[0].slice("binary-clipboard:".length))).toMatchObject({ action: "copyValue", ...request });
  });

  it("sends a standalone value to be copied, and says the limit when its message would be too large", async () => {
    const posted = installWindow((request) => ({ id: request.id, success: true, base64: "" }));
    const request = { valueJson: JSON.stringify({ Value: "x".repeat(70000) }), dataTypeId: "i=12", format: "raw", encoding: "json" as const };
    await copyStandaloneValueToClipboard(request, (status) => `status ${status}`, "too large");
    expect(JSON.parse(posted[0].slice("binary-clipboard:".length))).toMatchObject({ action: "copyValue", ...request });
    // Escaped twice on its way, quotes make the message larger than the value's own JSON.
    const quoted = { ...request, valueJson: JSON.stringify({ Value: Array(4 * 1024 * 1024).fill("") }) };
    expect(quoted.valueJson.length).toBeLessThan(32 * 1024 * 1024);
    await expect(copyStandaloneValueToClipboard(quoted, (status) => `status ${status}`, standaloneCopyLimitMessage)).rejects.toThrow(standaloneCopyLimitMessage);
    expect(posted).toHaveLength(1);
  });

  it("copies a held value by its token, and sends its JSON only once the token no longer holds", async () => {
    const kept = new Set(["held-1"]);
    const posted = installWindow((request) => {
      const asked = request as unknown as { valueToken?: string };
      const found = asked.valueToken === undefined || kept.has(asked.valueToken);
      return { id: request.id, success: found, base64: "", ...(found ? {} : { status: 0x803e0000 }) };
    });
    let written = 0;
    const valueJson = () => {
      written += 1;
      return '{"UaType":15,"Value":"AAE="}';
    };
    const request = { valueJson, dataTypeId: "i=15", format: "raw", encoding: "binary" as const };
    await copyStandaloneValueToClipboard({ ...request, valueToken: "held-1" }, (status) => `status ${status}`, "too large");
    expect(written).toBe(0);
    await copyStandaloneValueToClipboard({ ...request, valueToken: "held-0" }, (status) => `status ${status}`, "too large");
    expect(written).toBe(1);
    const sent = posted.map((message) => JSON.parse(message.slice("binary-clipboard:".length)));
    expect(sent.map(({ valueToken, valueJson: json }) => [valueToken, json])).toEqual([
      ["held-1", undefined],
      ["held-0", undefined],
      [undefined, '{"UaType":15,"Value":"AAE="}'],
    ]);
  });

  // A paste's read: content the field shows whole comes whole; more stays on the native side.
  it.each([
    ["whole text", false, { base64: btoa("{}") }, { text: "{}" }],
    ["held text", false, { base64: btoa("[1,"), token: "t", size: 90000, characters: 80000 }, { text: "[1,", token: "t", size: 90000, characters: 80000 }],
    ["whole bytes", true, { base64: "AQID" }, { text: "AQID" }],
    ["held bytes", true, { base64: "AQID", token: "b", size: 70000 }, { text: "AQID", token: "b", size: 70000 }],
  ])("reads %s for a paste", async (_case, binary, answer, content) => {
    const posted = installWindow((request) => ({ id: request.id, success: true, ...answer }));
    await expect(readClipboardForPaste(binary)).resolves.toEqual(content);
    expect(JSON.parse(posted[0].slice("binary-clipboard:".length)).action).toBe(binary ? "holdRead" : "holdReadText");
  });

  it("copies text through the native text clipboard and reads it back as the same UTF-8 text", async () => {
    let held = "";
    const posted = installWindow((request) => {
      if (request.action === "writeText") held = request.base64;
      return { id: request.id, success: request.action !== "readText" || held !== "", base64: request.action === "readText" ? held : "" };
    });
    await expect(readTextClipboard()).rejects.toThrow("No text is available on the clipboard");
    const text = '{"Locale":"de","Text":"Grüße ✓"}';
    await writeTextClipboard(text);
    await expect(readTextClipboard()).resolves.toBe(text);
    expect(posted.map((message) => JSON.parse(message.slice("binary-clipboard:".length)).action)).toEqual(["readText", "writeText", "readText"]);
  });

  it.each([
    ["read", "No native binary data is available on the clipboard"],
    ["write", "Could not copy binary data to the clipboard"],
  ])("reports a failed %s", async (action, message) => {
    installWindow((request) => ({ id: request.id, success: false }));
    const run = action === "read" ? readBinaryClipboard() : writeBinaryClipboard("AA==");
    await expect(run).rejects.toThrow(message);
  });

  it("gives up after five seconds without an answer", async () => {
    vi.useFakeTimers();
    installWindow();
    const read = readBinaryClipboard();
    const outcome = expect(read).rejects.toThrow("The binary clipboard did not respond");
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
  });
});
