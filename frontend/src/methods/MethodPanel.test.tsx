import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import type { MethodSignature } from "./method-values";
import { MethodPanel } from "./MethodPanel";

afterEach(cleanup);

const bridge = {} as BridgeClient;
const argument = (name: string, dataTypeId: string, valueRank: number, description = "") => ({
  key: name,
  name,
  description,
  optional: false,
  constraint: { dataTypeId, valueRank, arrayDimensions: [] },
});
const signature: MethodSignature = {
  inputArguments: [argument("Recipe", "i=12", -1, "Recipe to brew"), argument("Profile", "i=11", 2)],
  outputArguments: [],
  schemas: [
    { id: "i=12", name: "String", kind: "string", typeKind: 12, variantType: 12, complete: true },
    { id: "i=11", name: "Double", kind: "number", typeKind: 11, variantType: 11, complete: true },
  ],
  schemaComplete: true,
};

describe("MethodPanel", () => {
  it("lists the arguments with their types and calls through the button", async () => {
    let release!: (value: MethodSignature) => void;
    const load = vi.fn(() => new Promise<MethodSignature>((resolve) => (release = resolve)));
    const onCall = vi.fn();
    render(<MethodPanel methodId="ns=2;s=Start" name="Start" connected bridge={bridge} onCall={onCall} loadSignature={load} />);
    expect(screen.getByText("Loading arguments…")).toBeTruthy();
    await waitFor(() => expect(load).toHaveBeenCalledWith(bridge, "ns=2;s=Start"));
    release(signature);
    const inputs = await screen.findByRole("region", { name: "InputArguments" });
    const items = within(inputs).getAllByRole("listitem");
    expect(items.map((item) => item.textContent)).toEqual(["RecipeString", "ProfileDouble[2D]"]);
    expect(items.map((item) => item.title)).toEqual(["Recipe to brew", "Profile: Double[2D]"]);
    expect(within(screen.getByRole("region", { name: "OutputArguments" })).getByText("None")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Call Start" }));
    expect(onCall).toHaveBeenCalledTimes(1);
  });

  it("shows a failed read as an alert and reads nothing while disconnected", async () => {
    const failing = vi.fn(async () => {
      throw new Error("Method signature read failed: BadNodeIdUnknown (0x80340000)");
    });
    const { rerender } = render(<MethodPanel methodId="m" name="Start" connected bridge={bridge} onCall={() => undefined} loadSignature={failing} />);
    expect((await screen.findByRole("alert")).textContent).toBe("Method signature read failed: BadNodeIdUnknown (0x80340000)");
    const idle = vi.fn(async () => signature);
    rerender(<MethodPanel methodId="m" name="Start" connected={false} bridge={bridge} onCall={() => undefined} loadSignature={idle} />);
    expect(idle).not.toHaveBeenCalled();
    expect(screen.queryByRole("alert")).toBeNull();
    expect((screen.getByRole("button", { name: "Call Start" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
