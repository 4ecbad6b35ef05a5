import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { completeBuiltInSchemas } from "../values";
import { MethodCallDialog } from "./MethodCallDialog";

afterEach(cleanup);

type Operation = Record<string, unknown>;

const argument = (name: string, dataTypeId: string, optional = false, valueRank = -1) => ({
  key: "input-" + name,
  name,
  description: name + " to use",
  optional,
  constraint: { dataTypeId, valueRank, arrayDimensions: [] },
});

const scaleSignature = {
  inputArguments: [argument("Value", "ns=0;i=11"), argument("Factor", "ns=0;i=7")],
  outputArguments: [argument("Result", "ns=0;i=11")],
  schemas: completeBuiltInSchemas(),
  schemaComplete: true,
};

function fakeBridge(signature: unknown, signatureStatus = 0) {
  const sent: Operation[] = [];
  const answer = (operation: Operation) => {
    sent.push(operation);
    if (operation.operation === "ReadMethodSignature") return { handle: 1, serviceResult: signatureStatus, result: signatureStatus ? {} : signature };
    if (operation.operation === "CallTyped") {
      const inputs = (operation.inputArguments as string[]).map((text) => JSON.parse(text).Value as number);
      const product = inputs.length === 2 ? inputs[0] * inputs[1] : 0;
      return {
        handle: 1,
        serviceResult: 0,
        result: {
          statusCode: 0,
          statusCodeName: "Good",
          inputArgumentResults: [],
          outputArguments: inputs.length === 2 ? [{ valueJson: `{"UaType":11,"Value":${product}}`, runtimeDataTypeId: "ns=0;i=11" }] : [],
          schemas: [],
          schemaComplete: true,
        },
      };
    }
    // The native side writes a value's numbers in its own digits; here they stay as sent.
    if (operation.operation === "ConvertValueEncoding") return { handle: 1, serviceResult: 0, result: { encodedValue: operation.value } };
    return { handle: 1, serviceResult: 0x800b0000, result: {} };
  };
  const bridge = {
    sendOperations: vi.fn(async (operations: Operation[]) => operations.map(answer)),
    subscribeNotifications: () => () => undefined,
  } as unknown as BridgeClient;
  return { bridge, calls: () => sent.filter((operation) => operation.operation === "CallTyped") };
}

function rowOf(table: HTMLElement, name: string): HTMLElement {
  const row = within(table)
    .getAllByRole("row")
    .find((candidate) => within(candidate).queryByRole("rowheader")?.textContent?.includes(name));
  if (!row) throw new Error("no row " + name);
  return row;
}

const method = { nodeId: "ns=1;s=Scale", displayName: "Scale", browseName: "1:Scale" };

describe("MethodCallDialog", () => {
  it("calls with typed inputs and shows the status and the outputs", async () => {
    const { bridge, calls } = fakeBridge(scaleSignature);
    render(<MethodCallDialog open bridge={bridge} method={method} objectId="ns=1;s=UiPeer" initialInputs={{ Value: 2.5 }} onClose={() => undefined} />);
    expect(screen.getByRole("dialog", { name: "Call Scale" })).toBeTruthy();
    const inputs = await screen.findByRole("table", { name: "Input parameters" });
    await waitFor(() => expect((within(rowOf(inputs, "Value")).getByRole("textbox", { name: "Value" }) as HTMLInputElement).value).toBe("2.5"));
    fireEvent.change(within(rowOf(inputs, "Factor")).getByRole("textbox", { name: "Value" }), { target: { value: "4" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Call" })));
    expect(await screen.findByText("Result: Good (0x00000000)")).toBeTruthy();
    expect(calls()[0]).toEqual({
      operation: "CallTyped",
      objectId: "ns=1;s=UiPeer",
      methodId: "ns=1;s=Scale",
      inputArguments: ['{"UaType":11,"Value":2.5}', '{"UaType":7,"Value":4}'],
    });
    const outputs = screen.getByRole("table", { name: "Output parameters" });
    expect(within(rowOf(outputs, "Result")).getByText("10")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(await screen.findByRole("dialog", { name: "Method Result StatusCode" })).toBeTruthy();
  });

  it("leaves out the only optional argument and sends no inputs", async () => {
    const signature = { ...scaleSignature, inputArguments: [argument("Note", "i=12", true)], outputArguments: [] };
    const { bridge, calls } = fakeBridge(signature);
    render(<MethodCallDialog open bridge={bridge} method={method} objectId="i=85" onClose={() => undefined} />);
    const include = await screen.findByRole("checkbox", { name: "Include Note" });
    fireEvent.click(include);
    expect(within(screen.getByRole("table", { name: "Input parameters" })).getByText("Omitted")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Call" })));
    await waitFor(() => expect(calls()).toHaveLength(1));
    expect(calls()[0].inputArguments).toEqual([]);
  });

  it("says a method without input arguments takes none and calls it with none", async () => {
    const { bridge, calls } = fakeBridge({ ...scaleSignature, inputArguments: [], outputArguments: [] });
    render(<MethodCallDialog open bridge={bridge} method={method} objectId="i=85" onClose={() => undefined} />);
    expect(await screen.findByText("This method takes no input arguments.")).toBeTruthy();
    expect(screen.queryByRole("table", { name: "Input parameters" })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Call" })));
    await waitFor(() => expect(calls()).toHaveLength(1));
    expect(calls()[0].inputArguments).toEqual([]);
  });

  it("calls on Enter in an argument's field once its inputs are valid", async () => {
    const { bridge, calls } = fakeBridge(scaleSignature);
    render(<MethodCallDialog open bridge={bridge} method={method} objectId="i=85" onClose={() => undefined} />);
    const inputs = await screen.findByRole("table", { name: "Input parameters" });
    const factor = within(rowOf(inputs, "Factor")).getByRole("textbox", { name: "Value" });
    fireEvent.change(factor, { target: { value: "-1" } });
    act(() => factor.focus());
    await act(async () => fireEvent.keyDown(factor, { key: "Enter" }));
    expect(calls()).toHaveLength(0);
    fireEvent.change(factor, { target: { value: "4" } });
    act(() => factor.focus());
    await act(async () => fireEvent.keyDown(factor, { key: "Enter" }));
    await waitFor(() => expect(calls()).toHaveLength(1));
    expect(calls()[0].inputArguments).toEqual(['{"UaType":11,"Value":0}', '{"UaType":7,"Value":4}']);
  });

  it("says a ByteString argument is typed as Base64", async () => {
    const { bridge } = fakeBridge({ ...scaleSignature, inputArguments: [argument("Payload", "i=15")] });
    render(<MethodCallDialog open bridge={bridge} method={method} objectId="i=85" onClose={() => undefined} />);
    const inputs = await screen.findByRole("table", { name: "Input parameters" });
    const payload = within(rowOf(inputs, "Payload")).getByRole("textbox", { name: "Value" }) as HTMLInputElement;
    expect(payload.placeholder).toBe("Base64");
  });

  it("keeps Call disabled while an input does not parse", async () => {
    const { bridge, calls } = fakeBridge(scaleSignature);
    render(<MethodCallDialog open bridge={bridge} method={method} objectId="i=85" onClose={() => undefined} />);
    const inputs = await screen.findByRole("table", { name: "Input parameters" });
    fireEvent.change(within(rowOf(inputs, "Factor")).getByRole("textbox", { name: "Value" }), { target: { value: "-1" } });
    await waitFor(() => expect((screen.getByRole("button", { name: "Call" }) as HTMLButtonElement).disabled).toBe(true));
    expect(calls()).toHaveLength(0);
  });

  it.each([
    ["without a parent object", scaleSignature, 0, undefined, "The method has no local parent Object."],
    ["when the signature cannot be read", scaleSignature, 0x80340000, "i=85", "Method signature read failed: BadNodeIdUnknown (0x80340000)"],
    [
      "when an argument type has no schema",
      { ...scaleSignature, inputArguments: [argument("Recipe", "ns=2;i=3010")] },
      0,
      "i=85",
      "No datatype schema for Recipe",
    ],
  ])("explains itself and cannot call %s", async (_name, signature, status, objectId, message) => {
    const { bridge } = fakeBridge(signature, status);
    render(<MethodCallDialog open bridge={bridge} method={method} objectId={objectId} onClose={() => undefined} />);
    expect(await screen.findByText(message)).toBeTruthy();
    await waitFor(() => expect((screen.getByRole("button", { name: "Call" }) as HTMLButtonElement).disabled).toBe(true));
  });
});
