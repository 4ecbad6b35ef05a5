import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { NamespaceCache, NamespacesPane } from "./index";

afterEach(cleanup);

// Namespace 1 has no metadata; the metadata browse can be held back.
function cacheWithServer() {
  const held: (() => void)[] = [];
  let holdBrowse = false;
  const answer = (operation: BridgeOperation): OperationResult => {
    if (operation.operation === "ReadTypedValue") {
      return {
        handle: 1,
        serviceResult: 0,
        result: { valueJson: JSON.stringify({ UaType: 12, Value: ["http://opcfoundation.org/UA/", "urn:xq:ui-peer"] }), schemas: [] },
      };
    }
    return { handle: 1, serviceResult: 0, result: { references: [] } };
  };
  const cache = new NamespaceCache({
    async sendOperations(operations: readonly BridgeOperation[]) {
      if (holdBrowse && operations[0].operation === "Browse") await new Promise<void>((release) => held.push(release));
      return operations.map(answer);
    },
  });
  return { cache, hold: () => (holdBrowse = true), release: () => held.splice(0).forEach((release) => release()) };
}

describe("NamespacesPane", () => {
  it("lists the namespace table and the details of the first namespace", async () => {
    const { cache } = cacheWithServer();
    render(<NamespacesPane cache={cache} enabled />);
    expect(await screen.findByText("urn:xq:ui-peer")).toBeTruthy();
    expect(screen.getAllByText("http://opcfoundation.org/UA/").length).toBeGreaterThan(0);
    expect(await screen.findByText("Namespace index")).toBeTruthy();
    expect(await screen.findByText("No NamespaceMetadata object is advertised for this namespace")).toBeTruthy();
  });

  it("drops a late answer once disconnected", async () => {
    const server = cacheWithServer();
    server.hold();
    const { rerender } = render(<NamespacesPane cache={server.cache} enabled />);
    await screen.findByText("Namespace index");
    cacheEnd(server.cache);
    rerender(<NamespacesPane cache={server.cache} enabled={false} />);
    await act(async () => server.release());
    expect(screen.getByText("Connect to a server to read its namespace table.")).toBeTruthy();
    await waitFor(() => expect(screen.queryByText("Namespace index")).toBeNull());
    expect(server.cache.peekNamespaceDetails(0)).toBeUndefined();
  });
});

function cacheEnd(cache: NamespaceCache) {
  act(() => cache.endConnection());
}
