import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { BridgeContext } from "../shared/bridge-context";
import { PaneVisibility, PaneVisibilityProvider } from "../shared/pane-shown";
import { useValueSchemas } from "./useValueSchemas";

afterEach(cleanup);

const noValues: unknown[] = [];

describe("the value types of a kept pane", () => {
  it("are not drawn again for connection changes while the pane is hidden, and are read anew once it shows", () => {
    const listeners = new Set<(notification: { type: string; state?: string }) => void>();
    const bridge = {
      subscribeNotifications: (listener: (notification: { type: string; state?: string }) => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    } as unknown as BridgeClient;
    const connection = (state: string) => act(() => listeners.forEach((listener) => listener({ type: "clientState", state })));
    const drawn: ReadonlyMap<string, unknown>[] = [];
    function Values() {
      drawn.push(useValueSchemas(noValues));
      return null;
    }
    const visibility = new PaneVisibility(false);
    render(
      <BridgeContext.Provider value={bridge}>
        <PaneVisibilityProvider value={visibility}>
          <Values />
        </PaneVisibilityProvider>
      </BridgeContext.Provider>,
    );
    const first = drawn.length;

    connection("reconnecting");
    connection("connected");
    expect(drawn).toHaveLength(first);

    act(() => visibility.set(true));
    expect(drawn).toHaveLength(first + 1);
    expect(drawn.at(-1)).not.toBe(drawn[0]);
    connection("reconnecting");
    expect(drawn).toHaveLength(first + 2);
  });
});
