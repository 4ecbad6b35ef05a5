import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { normalizeReference } from "../address-space";
import { typedValueDocument } from "../values";
import { FxDetailsView, FxPane, FxValueDialog } from "./FxPane";
import { cacheOf, fxNamespaces, ref, testServer } from "./fx-test-server";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const manager = ref("ns=1;s=Manager", "1:Manager", 1, "Line Manager");

function managerServer(withEdit: boolean) {
  return testServer({
    "ns=2;i=1002|i=45|0": [],
    "ns=2;i=1002|i=40|1": [manager],
    "ns=1;s=Manager|i=33|0": [
      ref("ns=1;s=Sets", "2:ConnectionConfigurationSets", 1),
      ref("ns=1;s=Diagnostics", "1:Diagnostics", 1),
      ...(withEdit ? [ref("ns=1;s=Edit", "2:EditConnectionConfigurationSets", 4)] : []),
    ],
    "ns=1;s=Sets|i=33|0": [ref("ns=1;s=SetA", "1:SetA", 1), ref("ns=1;s=SetB", "1:SetB", 1)],
  });
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("FxPane", () => {
  it("asks for a connection while disabled", () => {
    const { bridge } = testServer({});
    render(<FxPane enabled={false} bridge={bridge} cache={cacheOf(fxNamespaces)} />);
    expect(screen.getByText("Connect to a Connection Manager to use OPC UA FX.")).toBeTruthy();
  });

  it("says the server has no Connection Manager without browsing when the FX namespace is missing", async () => {
    const { bridge, browses } = testServer({});
    render(<FxPane enabled bridge={bridge} cache={cacheOf(fxNamespaces.slice(0, 2))} />);
    await screen.findByText("This server does not expose an OPC UA FX Connection Manager.");
    expect(browses()).toBe(0);
  });

  it("enables Edit sets only for ticked sets of a manager that has the method", async () => {
    const { bridge } = managerServer(true);
    render(<FxPane enabled bridge={bridge} cache={cacheOf(fxNamespaces)} />);
    const tick = await screen.findByRole("checkbox", { name: "Select SetB" });
    expect(screen.getByRole("button", { name: "Diagnostics" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "ConnectionConfigurationSets" })).toBeNull();
    expect(button("Edit sets…").disabled).toBe(true);
    fireEvent.click(tick);
    expect(button("Edit sets…").disabled).toBe(false);
    // The manager offers no Process method.
    expect(button("Process sets…").disabled).toBe(true);
    fireEvent.click(button("Edit sets…"));
    expect(await screen.findByRole("dialog")).toBeTruthy();
    expect(screen.getByText(/This calls the connected Connection Manager only/)).toBeTruthy();
  });

  it("keeps Edit sets disabled when the manager lacks the method", async () => {
    const { bridge } = managerServer(false);
    render(<FxPane enabled bridge={bridge} cache={cacheOf(fxNamespaces)} />);
    fireEvent.click(await screen.findByRole("checkbox", { name: "Select SetA" }));
    expect(button("Edit sets…").disabled).toBe(true);
  });
});

describe("FxDetailsView", () => {
  it("reads the page in batches again 2 s after each read, and once more without scheduling when live values go off", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const variables = Array.from({ length: 40 }, (_unused, index) => ref(`ns=1;i=${index}`, `1:V${String(index).padStart(2, "0")}`, 2));
    const { bridge, sent } = testServer({ "ns=1;s=Set|i=33|0": variables });
    render(<FxDetailsView bridge={bridge} node={normalizeReference(ref("ns=1;s=Set", "1:Set", 1))} onOpen={() => undefined} />);
    const reads = () => sent.filter((batch) => batch[0].operation === "ReadTypedValue").map((batch) => batch.length);
    // The first page holds 25 children.
    await waitFor(() => expect(reads()).toEqual([16, 9]));
    await act(async () => vi.advanceTimersByTimeAsync(1900));
    expect(reads()).toEqual([16, 9]);
    await act(async () => vi.advanceTimersByTimeAsync(200));
    await waitFor(() => expect(reads()).toEqual([16, 9, 16, 9]));

    fireEvent.click(screen.getByRole("checkbox", { name: "Live values (2 s)" }));
    await waitFor(() => expect(reads()).toEqual([16, 9, 16, 9, 16, 9]));
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(reads()).toHaveLength(6);
  });
});

describe("FxValueDialog", () => {
  it("shows a large value whole, read when its dialog opens, not the first part its row holds", async () => {
    const whole = { valueJson: '{"UaType":12,"Value":"the whole text"}', dataTypeId: "i=12", runtimeDataTypeId: "i=12", schemas: [], valueKind: "variant" };
    const sent: Record<string, unknown>[] = [];
    let answer: (() => void) | undefined;
    const bridge = {
      sendOperations: vi.fn(async (operations: readonly Record<string, unknown>[]) => {
        sent.push(...operations);
        await new Promise<void>((resolve) => (answer = resolve));
        return [{ handle: 1, serviceResult: 0, result: whole }];
      }),
    };
    const preview = typedValueDocument({ ...whole, valueJson: '{"UaType":12,"Value":"the wh"}', preview: { summary: "String, 16 MiB", length: 16777216, shown: 6 } });
    render(<FxValueDialog bridge={bridge} node={normalizeReference(ref("ns=1;s=Text", "1:Text", 2))} document={preview} onClose={() => undefined} />);
    expect(await screen.findByText("Reading the whole value…")).toBeTruthy();
    expect(sent).toEqual([{ operation: "ReadTypedValue", nodeId: "ns=1;s=Text", attributeId: 13 }]);
    act(() => answer?.());
    expect(await screen.findByText("the whole text")).toBeTruthy();
    expect(screen.queryByText("the wh")).toBeNull();
  });
});
