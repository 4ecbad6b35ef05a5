import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { BridgeNotification, CommandResult } from "../bridge/messages";
import { InformationModelExportDialog } from "./InformationModelExportDialog";

afterEach(cleanup);

const table = [
  { index: 0, uri: "http://opcfoundation.org/UA/" },
  { index: 1, uri: "urn:server" },
  { index: 2, uri: "urn:plant" },
];

function fixture(enabled = true) {
  let listener: ((notification: BridgeNotification) => void) | undefined;
  let answer: (result: CommandResult) => void = () => undefined;
  const sent: [string, unknown][] = [];
  const bridge = {
    sendCommand: (command: string, params: Record<string, unknown> = {}) => {
      sent.push([command, params]);
      if (command !== "exportInformationModel") return Promise.resolve({ handle: 2, statusCode: 0 });
      return new Promise<CommandResult>((resolve) => (answer = resolve));
    },
    subscribeNotifications: (next: (notification: BridgeNotification) => void) => {
      listener = next;
      return () => (listener = undefined);
    },
  };
  const cache = { peekNamespaceArray: () => undefined, namespaceArray: async () => table };
  render(<InformationModelExportDialog open bridge={bridge} cache={cache} enabled={enabled} onClose={() => undefined} />);
  const notify = (notification: BridgeNotification) => act(() => listener?.(notification));
  const finish = (statusCode: number) => act(async () => answer({ handle: 1, statusCode }));
  return { sent, notify, finish };
}

// The group is there at once and reads "Reading the namespace table…" until the table arrives;
// the namespaces are ready once their checkboxes are.
async function namespaceList(): Promise<HTMLElement> {
  const list = await screen.findByRole("group", { name: "Namespaces to export" });
  await within(list).findByRole("checkbox", { name: /urn:plant/ });
  return list;
}

describe("InformationModelExportDialog", () => {
  it("follows an export from the form to the written files", async () => {
    const { sent, notify, finish } = fixture();
    const list = await namespaceList();
    expect(within(list).queryByText("http://opcfoundation.org/UA/")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Export\u2026" })));
    expect(sent[0]).toEqual([
      "exportInformationModel",
      { namespaces: ["urn:server", "urn:plant"], includeInstances: false, includeInstanceValues: false, includeCompleteServer: false, includeAccessAttributes: false },
    ]);
    expect(screen.getByText("Choose a folder for the NodeSet files\u2026")).toBeTruthy();
    notify({ type: "informationModelExport", state: "crawling", nodesFound: 42 });
    expect(screen.getByText("Browsing the address space: 42 nodes found")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Export progress" })).toBeTruthy();
    notify({ type: "informationModelExport", state: "finished", status: 0, directory: "/tmp/out", files: ["server.NodeSet2.xml", "plant.NodeSet2.xml"], nodeCount: 42, warningCount: 250, warnings: Array.from({ length: 200 }, (_unused, index) => `w${index}`) });
    await finish(0);
    expect(screen.getByText("Exported 42 nodes to 2 files.")).toBeTruthy();
    expect(within(screen.getByRole("list", { name: "Exported files" })).getAllByRole("listitem")).toHaveLength(2);
    expect(screen.getByText("250 parts could not be exported.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    const warnings = within(screen.getByRole("list", { name: "Export warnings" })).getAllByRole("listitem");
    expect(warnings).toHaveLength(201);
    expect(warnings[200].textContent).toBe("and 50 more");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Show in Folder" })));
    expect(sent.at(-1)).toEqual(["revealInformationModelExport", { directory: "/tmp/out" }]);
  });

  it("returns to the form with the selection kept after a cancel", async () => {
    const { sent, notify, finish } = fixture();
    const list = await namespaceList();
    await act(async () => fireEvent.click(within(list).getByRole("checkbox", { name: /urn:server/ })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Export\u2026" })));
    const cancel = screen.getByRole("button", { name: "Cancel Export" }) as HTMLButtonElement;
    expect(cancel.disabled).toBe(true);
    notify({ type: "informationModelExport", state: "crawling", nodesFound: 1 });
    await act(async () => fireEvent.click(cancel));
    expect(sent.at(-1)).toEqual(["cancelInformationModelExport", {}]);
    notify({ type: "informationModelExport", state: "cancelled", status: 2150367232 });
    await finish(2150367232);
    const again = await namespaceList();
    expect((within(again).getByRole("checkbox", { name: /urn:server/ }) as HTMLInputElement).checked).toBe(false);
    expect((within(again).getByRole("checkbox", { name: /urn:plant/ }) as HTMLInputElement).checked).toBe(true);
  });

  it("offers only the notice while no server is connected", () => {
    fixture(false);
    expect(screen.getByText("Connect to a server to export its information model.")).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Namespaces to export" })).toBeNull();
    expect((screen.getByRole("button", { name: "Export\u2026" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
