import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { completeBuiltInSchemas } from "./value-schema";
import { ValueEditorPane } from "./ValueEditorPane";
import { previewLines } from "./ValueClipboard";
import { fakeDesktopClipboard, fakeValueBridge, heldClipboardText, type FakeValueBridge } from "./value-test-bridge";
import { loadNodeIdPickers, registerNodeIdPickers } from "../app/node-id-pickers";

// The editors show the address-space feature's pickers, as every window that draws them does;
// the pickers are in before the first editor draws, as in a window whose tree is shown.
registerNodeIdPickers();
beforeAll(loadNodeIdPickers);

let clipboardText = "";
let native: FakeValueBridge;

beforeEach(() => {
  clipboardText = "";
  native = fakeValueBridge();
  Object.defineProperty(globalThis.navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: vi.fn(async (text: string) => void (clipboardText = text)),
      readText: vi.fn(async () => clipboardText),
    },
  });
});

afterEach(cleanup);

async function renderPane() {
  render(<ValueEditorPane bridge={native.bridge} connected={false} />);
  await screen.findByRole("region", { name: "Value Editor" });
}

async function chooseType(name: string) {
  const input = screen.getByRole("combobox", { name: "DataType" });
  fireEvent.focus(input);
  fireEvent.change(input, { target: { value: name } });
  fireEvent.click(await screen.findByRole("option", { name: new RegExp(`^${name} · `) }));
}

function valueField(): HTMLInputElement {
  return screen.getByRole("textbox", { name: "Value" }) as HTMLInputElement;
}

describe("ValueEditorPane", () => {
  it.each([
    ["300", "Integer is out of range"],
    ["-5", "Enter an unsigned integer"],
    ["x", "Enter an integer"],
  ])("refuses %s for a Byte with %s", async (text, message) => {
    await renderPane();
    await chooseType("Byte");
    fireEvent.change(valueField(), { target: { value: text } });
    expect(await screen.findAllByText(message)).not.toHaveLength(0);
  });

  it("copies the raw JSON value, pastes it back and resets to the default", async () => {
    await renderPane();
    await chooseType("UInt64");
    fireEvent.change(valueField(), { target: { value: "18446744073709551615" } });
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "JSON" }));
    await waitFor(() => expect(clipboardText).toBe('"18446744073709551615"'));

    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    await waitFor(() => expect(valueField().value).toBe("0"));

    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "JSON" }));
    const dialog = await screen.findByRole("dialog", { name: "Paste JSON" });
    await waitFor(() => expect(within(dialog).getByRole("textbox", { name: "Paste JSON" })).toHaveProperty("value", '"18446744073709551615"'));
    fireEvent.click(within(dialog).getByRole("button", { name: "Paste" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Paste JSON" })).toBeNull());
    await waitFor(() => expect(valueField().value).toBe("18446744073709551615"));
  });

  it("shows that a Copy is under way, with Copy and Paste held, until the clipboard has the value", async () => {
    let finish = () => undefined as void;
    const written = new Promise<void>((resolve) => (finish = resolve));
    Object.defineProperty(globalThis.navigator, "clipboard", {
      configurable: true,
      value: { writeText: vi.fn(async (text: string) => written.then(() => void (clipboardText = text))), readText: vi.fn(async () => clipboardText) },
    });
    await renderPane();
    await chooseType("UInt64");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "JSON" }));
    expect(await screen.findByText("Copying…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Copy" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Paste" })).toHaveProperty("disabled", true);
    await act(async () => finish());
    expect(await screen.findByText("Copied")).toBeTruthy();
    expect(screen.queryByText("Copying…")).toBeNull();
    expect(clipboardText).toBe('"0"');
  });

  it("refuses an Int32 document pasted into a Byte document and keeps the value", async () => {
    await renderPane();
    await chooseType("Byte");
    fireEvent.change(valueField(), { target: { value: "7" } });
    clipboardText = "70000";
    native.decodeAs = { runtimeDataTypeId: "i=6" };
    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "JSON" }));
    const dialog = await screen.findByRole("dialog", { name: "Paste JSON" });
    await waitFor(() => expect(within(dialog).getByRole("textbox", { name: "Paste JSON" })).toHaveProperty("value", "70000"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Paste" }));
    expect(await within(dialog).findByText("The pasted value must match the selected datatype")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(valueField().value).toBe("7");
  });

  it("shows the start of a large clipboard text read-only and decodes all of it", async () => {
    await renderPane();
    await chooseType("Double");
    fireEvent.click(screen.getByRole("radio", { name: "Array or matrix" }));
    clipboardText = `[${Array.from({ length: 20000 }, (_, index) => `${index}.5`).join(",")}]`;
    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "JSON" }));
    const dialog = await screen.findByRole("dialog", { name: "Paste JSON" });
    // The field becomes a plain text area of its full height once it holds a preview: looked up
    // anew, not held from before the clipboard's answer.
    const field = () => within(dialog).getByRole("textbox", { name: "Paste JSON" }) as HTMLTextAreaElement;
    await waitFor(() => expect(field().value).not.toBe(""));
    expect(field().value).toBe(`${previewLines(clipboardText.slice(0, 16384))}…`);
    expect(field().readOnly).toBe(true);
    expect(within(dialog).getByText(`${clipboardText.length.toLocaleString("en-US")} characters from the clipboard; the field shows the first 16,384`)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Paste" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const decode = native.sendOperations.mock.calls.map(([operations]) => operations[0]).find((operation) => operation.direction === "decode");
    expect(decode.value).toBe(clipboardText);
    expect(await screen.findByRole("button", { name: "Edit Value[19]" })).toBeTruthy();
  });

  // In the desktop program a clipboard larger than the field shows stays on the native side:
  // the paste names it, and a Copy of the value pasted from it, unchanged, names that value.
  it("pastes and copies a large clipboard text by the native side's tokens, without its text", async () => {
    const page = globalThis as unknown as Record<string, unknown>;
    const text = `"${"x".repeat(80000)}"`;
    const requests = fakeDesktopClipboard(heldClipboardText(text, "held-3"));
    const answer = native.sendOperations.getMockImplementation() as (operations: Record<string, unknown>[]) => Promise<unknown[]>;
    native.sendOperations.mockImplementation(async (operations: Record<string, unknown>[]) =>
      operations[0].clipboardToken === "held-3"
        ? [{ handle: 1, serviceResult: 0, result: { valueJson: `{"UaType":12,"Value":${text}}`, runtimeDataTypeId: "i=12", heldValueToken: "held-3" } }]
        : answer(operations),
    );
    try {
      await renderPane();
      await chooseType("String");
      fireEvent.click(screen.getByRole("button", { name: "Paste" }));
      fireEvent.click(await screen.findByRole("menuitem", { name: "JSON" }));
      const dialog = await screen.findByRole("dialog", { name: "Paste JSON" });
      expect(await within(dialog).findByText("80,002 characters from the clipboard; the field shows the first 16,384")).toBeTruthy();
      const field = within(dialog).getByRole("textbox", { name: "Paste JSON" }) as HTMLTextAreaElement;
      expect(field.value).toBe(`${previewLines(text.slice(0, 16384))}…`);
      expect(field.readOnly).toBe(true);
      fireEvent.click(within(dialog).getByRole("button", { name: "Paste" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      const decode = native.sendOperations.mock.calls.map(([operations]) => operations[0]).find((operation) => operation.direction === "decode");
      expect(decode).toMatchObject({ value: "", clipboardToken: "held-3" });

      // The page behind the closed dialog is reachable again once the dialog has gone out.
      fireEvent.click(await screen.findByRole("button", { name: "Copy" }));
      fireEvent.click(await screen.findByRole("menuitem", { name: "JSON" }));
      expect(await screen.findByText("Copied")).toBeTruthy();
      const copy = requests.find((request) => request.action === "copyValue");
      expect(copy).toMatchObject({ valueToken: "held-3", dataTypeId: "i=12", format: "raw", encoding: "json" });
      expect(copy).not.toHaveProperty("valueJson");
    } finally {
      delete page.xqPlatform;
      delete page.xqWindow;
    }
  });

  it("disables XML for a 2 × 0 matrix and keeps Binary", async () => {
    await renderPane();
    await chooseType("Int32");
    fireEvent.click(screen.getByRole("radio", { name: "Array or matrix" }));
    fireEvent.change(await screen.findByRole("spinbutton", { name: "Dimension count" }), { target: { value: "2" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Size 1" }), { target: { value: "2" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Size 2" }), { target: { value: "0" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Apply" })).toHaveProperty("disabled", true));
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    const xml = await screen.findByRole("menuitem", { name: "XML" });
    expect(xml.getAttribute("aria-disabled")).toBe("true");
    expect(xml.getAttribute("title")).toBe("XML matrix dimensions must be positive Int32 values. Use Binary for an empty or oversized matrix.");
    expect(screen.getByRole("menuitem", { name: "Binary (native)" }).getAttribute("aria-disabled")).toBeNull();
  });

  it("refuses a StatusCode hex text of nine digits and accepts eight", async () => {
    await renderPane();
    await chooseType("StatusCode");
    const hex = screen.getByRole("textbox", { name: "Hex code" });
    fireEvent.change(hex, { target: { value: "123456789" } });
    expect(await screen.findAllByText("Enter 1–8 hexadecimal digits for the StatusCode.")).not.toHaveLength(0);
    expect(screen.getByRole("button", { name: "Copy" })).toHaveProperty("disabled", true);
    fireEvent.change(hex, { target: { value: "0x80AB0000" } });
    await waitFor(() => expect(screen.queryByText("Enter 1–8 hexadecimal digits for the StatusCode.")).toBeNull());
  });

  it.each([
    ["ns=2;i=3001", undefined],
    ["ns=2;i=9999", "The datatype definition was not returned"],
  ])("loads the server type %s picked by its node", async (nodeId, failure) => {
    native.serverSchemas = [
      { id: "ns=2;i=3001", name: "Point", kind: "structure", typeKind: 27, variantType: 22, complete: true, fields: [{ name: "X", dataTypeId: "i=11", isArray: false, isOptional: false }] },
    ];
    // The picker checks the typed node on the server: a DataType directly below BaseDataType.
    const answerValues = native.sendOperations.getMockImplementation() as (operations: Record<string, unknown>[]) => Promise<unknown[]>;
    native.sendOperations.mockImplementation(async (operations: Record<string, unknown>[]) => {
      const [operation] = operations;
      if (operation.operation === "ReadTypedValue" && operation.attributeId === 2) {
        return [{ handle: 1, serviceResult: 0, result: { valueJson: '{"UaType":6,"Value":64}' } }];
      }
      if (operation.operation === "Browse") {
        const inverse = (operation.nodeToBrowse as { browseDirection: number }).browseDirection === 1;
        const references = inverse ? [{ nodeId: "ns=0;i=24", browseName: "0:BaseDataType", nodeClass: 64, isForward: false }] : [];
        return [{ handle: 1, serviceResult: 0, result: { references } }];
      }
      return answerValues(operations);
    });
    render(<ValueEditorPane bridge={native.bridge} connected connectionKey="a" />);
    fireEvent.click(await screen.findByRole("button", { name: "Select DataType" }));
    const dialog = await screen.findByRole("dialog", { name: "Select NodeId" });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "String representation" }), { target: { value: nodeId } });
    const select = within(dialog).getByRole("button", { name: "Select" });
    await waitFor(() => expect(select).toHaveProperty("disabled", false));
    fireEvent.click(select);
    await waitFor(() => expect(native.sendOperations).toHaveBeenCalledWith([{ operation: "ResolveDataType", dataTypeId: nodeId }]));
    if (failure) expect(await screen.findByText(failure)).toBeTruthy();
    else expect(await screen.findByRole("textbox", { name: "X" })).toBeTruthy();
  });

  it("keeps what the user types in the DataType field when the server's types arrive", async () => {
    native.serverSchemas = [
      ...completeBuiltInSchemas().map((schema) => ({ ...schema })),
      { id: "ns=2;i=3001", name: "Point", kind: "structure", typeKind: 27, variantType: 22, complete: true, fields: [] },
    ];
    let answerTypes: () => void = () => undefined;
    const answerValues = native.sendOperations.getMockImplementation() as (operations: Record<string, unknown>[]) => Promise<unknown[]>;
    native.sendOperations.mockImplementationOnce(
      (operations: Record<string, unknown>[]) => new Promise((resolve) => (answerTypes = () => resolve(answerValues(operations)))),
    );
    await renderPane();
    const input = screen.getByRole("combobox", { name: "DataType" }) as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "Poi" } });
    await act(async () => answerTypes());
    expect(input.value).toBe("Poi");
    fireEvent.click(await screen.findByRole("option", { name: "Point · ns=2;i=3001" }));
    await waitFor(() => expect(input.value).toBe("Point · ns=2;i=3001"));
  });

  it("tells that a server type needs the connection after a reconnect", async () => {
    native.serverSchemas = [
      { id: "ns=2;i=3001", name: "Point", kind: "structure", typeKind: 27, variantType: 22, complete: true, fields: [{ name: "X", dataTypeId: "i=11", isArray: false, isOptional: false }] },
    ];
    const { rerender } = render(<ValueEditorPane bridge={native.bridge} connected connectionKey="a" />);
    await chooseType("Point");
    await act(async () => rerender(<ValueEditorPane bridge={native.bridge} connected connectionKey="b" />));
    expect(
      await screen.findByText("This datatype needs a definition from the current server connection. Re-select it after connecting."),
    ).toBeTruthy();
  });
});
