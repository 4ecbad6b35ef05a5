import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { typedValueDocument, type TypedValueDocument } from "./typed-value";
import { typedValueResult } from "./typed-value-fixture";
import { pastePreviewColumns, previewLines, ValueClipboard } from "./ValueClipboard";
import { fakeDesktopClipboard, heldClipboardText } from "./value-test-bridge";

const page = globalThis as unknown as Record<string, unknown>;

afterEach(() => {
  cleanup();
  delete page.xqPlatform;
  delete page.xqWindow;
});

function Holder({ bridge, initial }: { bridge: BridgeClient; initial: TypedValueDocument }) {
  const [document, setDocument] = useState(initial);
  return <ValueClipboard bridge={bridge} document={document} onPaste={setDocument} />;
}

describe("ValueClipboard", () => {
  // The native side's token stands for a value decoded as the standalone editor's; a node's
  // value pasted from held content is encoded as a node's, through the page as before.
  it("copies a node's value pasted from held content as a node's value, not by the token", async () => {
    const text = `"${"x".repeat(80000)}"`;
    const requests = fakeDesktopClipboard(heldClipboardText(text, "held-5"));
    const sendOperations = vi.fn(async (operations: Record<string, unknown>[]) =>
      operations.map((operation) =>
        operation.direction === "decode"
          ? { handle: 1, serviceResult: 0, result: { valueJson: `{"UaType":12,"Value":${text}}`, runtimeDataTypeId: "i=12", heldValueToken: "held-5" } }
          : { handle: 1, serviceResult: 0, result: { encodedValue: text } },
      ),
    );
    const bridge = { sendOperations } as unknown as BridgeClient;
    render(<Holder bridge={bridge} initial={typedValueDocument(typedValueResult('{"UaType":12,"Value":"a"}', "i=12", { valueKind: "variant" }))} />);

    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /JSON/ }));
    const dialog = await screen.findByRole("dialog");
    await within(dialog).findByText("80,002 characters from the clipboard; the field shows the first 16,384");
    fireEvent.click(within(dialog).getByRole("button", { name: "Paste" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sendOperations.mock.calls[0][0][0]).toMatchObject({ direction: "decode", clipboardToken: "held-5", value: "" });

    // The page behind the closed dialog is reachable again once the dialog has gone out.
    fireEvent.click(await screen.findByRole("button", { name: "Copy" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /JSON/ }));
    expect(await screen.findByText("Copied")).toBeTruthy();
    expect(requests.some((request) => request.action === "copyValue")).toBe(false);
    expect(sendOperations.mock.calls[1][0][0]).toMatchObject({ direction: "encode", encoding: "json" });
    expect(requests.at(-1)).toMatchObject({ action: "writeText" });
  });

  // Base64 text in lines counts only without its white space, which the page cannot count in
  // text it does not have: the native side bounds it, and its refusal is said as the page's own.
  it("leaves the bound of held Base64 text to the native side and says its refusal", async () => {
    const size = 40 * 1024 * 1024;
    fakeDesktopClipboard(() => ({ success: true, base64: btoa("AAAA\n".repeat(3000)), token: "held-6", size, characters: size }));
    const sendOperations = vi.fn(async (operations: Record<string, unknown>[]) => operations.map(() => ({ handle: 1, serviceResult: 0x80b80000, result: {} })));
    const bridge = { sendOperations } as unknown as BridgeClient;
    render(<Holder bridge={bridge} initial={typedValueDocument(typedValueResult('{"UaType":15,"Value":""}', "i=15", { valueKind: "variant" }))} />);

    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /Binary \(Base64\)/ }));
    const dialog = await screen.findByRole("dialog");
    await within(dialog).findByText(`${size.toLocaleString("en-US")} characters from the clipboard; the field shows the first 16,384`);
    fireEvent.click(within(dialog).getByRole("button", { name: "Paste" }));
    expect(await within(dialog).findByText("Value exceeds the clipboard size limit")).toBeTruthy();
    expect(sendOperations).toHaveBeenCalledTimes(1);
    expect(sendOperations.mock.calls[0][0][0]).toMatchObject({ direction: "decode", encoding: "binary", clipboardToken: "held-6", value: "" });
  });

  // The field shows what it cannot let the user edit in lines it need not wrap; what is pasted
  // is still the text as read, not the lines shown.
  it("shows a long unbroken text in lines and pastes it as it was", async () => {
    const text = `"${"QUJD".repeat(20000)}"`;
    const sendOperations = vi.fn(async (operations: Record<string, unknown>[]) =>
      operations.map(() => ({ handle: 1, serviceResult: 0, result: { valueJson: `{"UaType":12,"Value":${text}}`, runtimeDataTypeId: "i=12" } })),
    );
    const bridge = { sendOperations } as unknown as BridgeClient;
    render(<Holder bridge={bridge} initial={typedValueDocument(typedValueResult('{"UaType":12,"Value":"a"}', "i=12", { valueKind: "variant" }))} />);

    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /JSON/ }));
    const dialog = await screen.findByRole("dialog");
    const field = within(dialog).getByRole<HTMLTextAreaElement>("textbox", { name: "Paste JSON" });
    fireEvent.change(field, { target: { value: text } });
    await within(dialog).findByText("80,002 characters from the clipboard; the field shows the first 16,384");
    const shown = within(dialog).getByRole<HTMLTextAreaElement>("textbox", { name: "Paste JSON" });
    expect(shown.readOnly).toBe(true);
    expect(shown.getAttribute("wrap")).toBe("off");
    const lines = shown.value.split("\n");
    expect(lines.every((line) => line.length <= pastePreviewColumns + 1)).toBe(true);
    expect(shown.value.replace(/\n/g, "")).toBe(`${text.slice(0, 16384)}…`);

    fireEvent.click(within(dialog).getByRole("button", { name: "Paste" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sendOperations.mock.calls[0][0][0]).toMatchObject({ direction: "decode", value: text });
  });

  // Held binary data is shown as Base64 in lines; the paste names the native side's token only.
  it("shows held binary data in Base64 lines and pastes it by its token", async () => {
    const first = btoa(String.fromCharCode(...Array.from({ length: 12288 }, (_, index) => (index * 31 + 7) % 256)));
    fakeDesktopClipboard(() => ({ success: true, base64: first, token: "held-7", size: 16773124 }));
    const sendOperations = vi.fn(async (operations: Record<string, unknown>[]) =>
      operations.map(() => ({ handle: 1, serviceResult: 0, result: { valueJson: '{"UaType":15,"Value":"AAAA"}', runtimeDataTypeId: "i=15" } })),
    );
    const bridge = { sendOperations } as unknown as BridgeClient;
    render(<Holder bridge={bridge} initial={typedValueDocument(typedValueResult('{"UaType":15,"Value":""}', "i=15", { valueKind: "variant" }))} />);

    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /Binary \(native\)/ }));
    const dialog = await screen.findByRole("dialog");
    await within(dialog).findByText("16773124 bytes from the clipboard");
    const field = within(dialog).getByRole<HTMLTextAreaElement>("textbox", { name: "Binary data (Base64 preview)" });
    expect(field.value).toBe(`${previewLines(first)}…`);
    expect(field.value.split("\n")[0]).toBe(first.slice(0, pastePreviewColumns));

    fireEvent.click(within(dialog).getByRole("button", { name: "Paste" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sendOperations.mock.calls[0][0][0]).toMatchObject({ direction: "decode", encoding: "binary", clipboardToken: "held-7", value: "" });
  });
});

describe("previewLines", () => {
  it.each([
    ["a short text as it is", "abc", 4, "abc"],
    ["a long line cut at the width", "abcdefghij", 4, "abcd\nefgh\nij"],
    ["a line of the width whole", "abcd", 4, "abcd"],
    ["its own lines kept, each cut", "abcdef\nxy\n\nabcde", 4, "abcd\nef\nxy\n\nabcd\ne"],
    ["a character of two units kept whole", "abc\u{1F600}de", 4, "abc\n\u{1F600}de"],
  ])("%s", (_case, text, columns, lines) => {
    expect(previewLines(text, columns)).toBe(lines);
  });
});
