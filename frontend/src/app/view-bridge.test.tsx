import { act, cleanup, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { fakeBridge, logNotification as log, type FakeBridge } from "../bridge/tests/fake-bridge";
import { useViewBridgeAttachment } from "./view-bridge";

interface Made {
  client: BridgeClient;
  seen: string[];
  detached: number;
}


function probe(bridge: FakeBridge) {
  const made: Made[] = [];
  const rendered: (Made | null)[] = [];
  const key = {};
  function View() {
    const value = useViewBridgeAttachment(bridge, key, (client) => {
      const entry: Made = { client, seen: [], detached: 0 };
      const stop = client.subscribeNotifications((notification) =>
        entry.seen.push((notification as { message: string }).message),
      );
      made.push(entry);
      return {
        value: entry,
        detach: () => {
          stop();
          entry.detached += 1;
        },
      };
    });
    rendered.push(value);
    return null;
  }
  return { made, rendered, View };
}

afterEach(cleanup);

describe("a view's bridge attachment", () => {
  it("is there in the first render, takes what the bridge queued, and goes once with the view", async () => {
    const bridge = fakeBridge();
    bridge.notification([log("early")]);
    const { made, rendered, View } = probe(bridge);
    const view = render(<View />);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(made).toHaveLength(1);
    // No render without it, and no second render when the effect takes it up.
    expect(rendered).toEqual([made[0]]);
    expect(made[0]!.seen).toEqual(["early"]);
    bridge.notification([log("later")]);
    expect(made[0]!.seen).toEqual(["early", "later"]);

    view.unmount();
    expect(made[0]!.detached).toBe(1);
    await expect(made[0]!.client.sendCommand("getSimulationState", {})).rejects.toThrow();
  });

  it("leaves exactly one live attachment when the view is mounted twice over, and it takes the notifications", () => {
    const bridge = fakeBridge();
    const { made, rendered, View } = probe(bridge);
    const view = render(
      <StrictMode>
        <View />
      </StrictMode>,
    );
    const live = made.filter((entry) => entry.detached === 0);
    expect(live).toHaveLength(1);
    expect(made.every((entry) => entry.detached <= 1)).toBe(true);
    expect(rendered.at(-1)).toBe(live[0]);
    bridge.notification([log("after")]);
    expect(live[0]!.seen).toEqual(["after"]);

    view.unmount();
    expect(made.every((entry) => entry.detached === 1)).toBe(true);
  });

  it("makes its own attachment for a view of another key on the same bridge", () => {
    const bridge = fakeBridge();
    const first = probe(bridge);
    const second = probe(bridge);
    const one = render(<first.View />);
    one.unmount();
    const two = render(<second.View />);
    expect(second.made).toHaveLength(1);
    expect(second.rendered[0]).toBe(second.made[0]);
    expect(first.made[0]!.detached).toBe(1);
    expect(second.made[0]!.detached).toBe(0);
    two.unmount();
  });
});
