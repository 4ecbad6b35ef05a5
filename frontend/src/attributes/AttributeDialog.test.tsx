import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { completeBuiltInSchemas } from "../values";
import { AttributeDialog } from "./AttributeDialog";
import { SelectionLoader, type SelectionServices } from "../workbench/selection-loader";
import { createStore } from "../workbench/store";
import { freshTreeRoot, initialWorkbenchState, type WorkbenchState } from "../workbench/workbench-state";
import { fixtureNode } from "../workbench/tree-fixture";

afterEach(cleanup);
// The editor comes from another chunk; compiling it once up front keeps each case quick.


const typedDouble = (value: number, writable = true) => ({
  valueJson: JSON.stringify({ UaType: 11, Value: value }),
  valueKind: "variant",
  dataTypeId: "i=11",
  runtimeDataTypeId: "i=11",
  schemas: completeBuiltInSchemas(),
  schemaComplete: true,
  writable,
  constraint: { dataTypeId: "i=11", valueRank: -1, arrayDimensions: [] },
});

const rolePermissionType = {
  id: "i=96",
  name: "RolePermissionType",
  kind: "structure",
  typeKind: 22,
  variantType: 22,
  complete: true,
  fields: [
    { name: "RoleId", dataTypeId: "i=17", isArray: false, isOptional: false },
    { name: "Permissions", dataTypeId: "i=7", isArray: false, isOptional: false },
  ],
};

const rolesDocument = {
  ...typedDouble(0),
  schemas: [...completeBuiltInSchemas(), rolePermissionType],
  valueJson: JSON.stringify({ UaType: 22, Value: [{ UaTypeId: "i=96", UaBody: { RoleId: "i=15680", Permissions: 33 } }] }),
  dataTypeId: "i=96",
  runtimeDataTypeId: "i=96",
  constraint: { dataTypeId: "i=96", valueRank: 1, arrayDimensions: [] },
};

// The real selection loader over fake services: what the dialog writes goes through the same
// path as in the program, and the re-read after a write comes back as the new document.
function fixture(attributeId: number, document: unknown, write?: SelectionServices["writeTypedAttribute"]) {
  const root = freshTreeRoot();
  root.children![0].children = [fixtureNode("ns=2;s=Setpoint", "2:Setpoint", "Setpoint", 2)];
  const store = createStore<WorkbenchState>({
    ...initialWorkbenchState(280),
    connectionState: "connected",
    addressSpaceRoot: root,
    selectedNodeId: "ns=2;s=Setpoint",
    typedAttributesNodeId: "ns=2;s=Setpoint",
  });
  const writes: { value: unknown; runtimeDataTypeId?: string }[] = [];
  let current = document;
  const services: SelectionServices = {
    browseReferences: async () => [],
    referenceTypeNames: async () => ({}),
    readAttributes: async () => [],
    readTypedAttribute: async () => current,
    readTypedAttributeWithPreview: async () => ({ document: current }),
    writeTypedAttribute:
      write ??
      (async (_nodeId, _document, value, runtimeDataTypeId) => {
        writes.push({ value, runtimeDataTypeId });
        current = typedDouble((value as { Value: number }).Value);
      }),
  };
  const loader = new SelectionLoader(services, store.get, store.set, () => undefined);
  let closed = 0;
  function Harness() {
    const state = useSyncExternalStore(store.subscribe, store.get);
    return (
      <AttributeDialog
        attribute={{ attributeId, name: names[attributeId] ?? "Value" }}
        entry={state.typedAttributes[attributeId]}
        onSave={(id, value, type) => loader.saveTypedAttribute(id, value, type)}
        onReload={(id) => void loader.loadTypedAttribute(id)}
        onClose={() => closed++}
      />
    );
  }
  return { loader, writes, closed: () => closed, Harness };
}

const names: Record<number, string> = { 24: "RolePermissions", 25: "UserRolePermissions" };

async function open(attributeId: number, document: unknown, write?: SelectionServices["writeTypedAttribute"]) {
  const context = fixture(attributeId, document, write);
  render(<context.Harness />);
  await act(async () => void (await context.loader.loadTypedAttribute(attributeId)));
  return context;
}

describe("AttributeDialog", () => {
  it("opens at once with its title and reading text while the value is read, its progress bar a frame later", async () => {
    const { Harness } = fixture(13, typedDouble(2.5));
    render(<Harness />);
    const dialog = screen.getByRole("dialog", { name: /^(View|Edit) Value$/ });
    expect(dialog.textContent).toContain("Reading typed attribute…");
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect((await screen.findByRole("progressbar", { name: "Reading typed attribute" })).closest("[role=dialog]")).toBe(dialog);
  });

  it("writes the edited value, reports success and shows the value read back", async () => {
    const { writes } = await open(13, typedDouble(2.5));
    expect(await screen.findByRole("dialog", { name: "Edit Value" })).toBeTruthy();
    const field = (await screen.findByRole("textbox", { name: "Value" })) as HTMLInputElement;
    expect(field.value).toBe("2.5");
    fireEvent.change(field, { target: { value: "7.25" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Write" })));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Last write: successful"));
    expect(writes).toHaveLength(1);
    expect(writes[0].value).toMatchObject({ UaType: 11, Value: 7.25 });
    expect(writes[0].runtimeDataTypeId).toBeUndefined();
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();
    expect(((await screen.findByRole("textbox", { name: "Value" })) as HTMLInputElement).value).toBe("7.25");
  });

  it("writes a DataValue without the status and timestamps of the read", async () => {
    const read = { UaType: 11, Value: 85, Status: 0, SourceTimestamp: "2026-12-19T10:00:00Z", ServerTimestamp: "2026-12-19T10:00:01Z" };
    const { writes } = await open(13, { ...typedDouble(85), valueJson: JSON.stringify(read), valueKind: "dataValue" });
    const field = (await screen.findByRole("textbox", { name: "Value" })) as HTMLInputElement;
    expect(field.value).toBe("85");
    fireEvent.change(field, { target: { value: "90" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Write" })));
    expect(writes.map((write) => write.value)).toEqual([{ UaType: 11, Value: 90 }]);
  });

  it("shows why the server refused a write and keeps the draft", async () => {
    await open(13, typedDouble(2.5), async () => {
      throw new Error("BadUserAccessDenied");
    });
    fireEvent.change(await screen.findByRole("textbox", { name: "Value" }), { target: { value: "9" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Write" })));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Write failed · BadUserAccessDenied"));
    expect((screen.getByRole("textbox", { name: "Value" }) as HTMLInputElement).value).toBe("9");
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
  });

  it("says a write that timed out may have taken effect, and shows what the server holds", async () => {
    await open(13, typedDouble(2.5), async () => {
      // The server has not taken the value yet, and may still.
      throw new Error("BadTimeout (0x800A0000). The server did not answer in time; the value may have been written.");
    });
    fireEvent.change(await screen.findByRole("textbox", { name: "Value" }), { target: { value: "9" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Write" })));
    // Read again: the editor holds the server's value in place of the draft, and the outcome
    // stays told once the read has replaced the entry that carried it.
    await waitFor(() => expect((screen.getByRole("textbox", { name: "Value" }) as HTMLInputElement).value).toBe("2.5"));
    expect(screen.getByRole("status").textContent).toBe(
      "Write not confirmed · BadTimeout (0x800A0000). The server did not answer in time; the value may have been written.",
    );
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
  });

  it("refuses an empty DataValue and sends nothing", async () => {
    const { writes } = await open(13, { ...typedDouble(0), valueJson: "{}", valueKind: "dataValue" });
    await screen.findByRole("dialog", { name: "Edit Value" });
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Write" })));
    expect(screen.getByText("Include the value, the StatusCode or a timestamp to write.")).toBeTruthy();
    expect(writes).toEqual([]);
  });

  it("blocks writing RolePermissions until every role is named once", async () => {
    const { writes } = await open(24, { ...rolesDocument, writable: true }, async (_nodeId, _document, value) => {
      writes.push({ value });
    });
    expect(await screen.findByRole("dialog", { name: "Edit RolePermissions" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add role" }));
    expect(screen.getByText("Select a role or enter its NodeId.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Write" }) as HTMLButtonElement).disabled).toBe(true);
    const roleFields = screen.getAllByRole("textbox", { name: "Role" });
    fireEvent.change(roleFields[1], { target: { value: "i=15680" } });
    expect(screen.getByText("Each role may only appear once.")).toBeTruthy();
    fireEvent.change(screen.getAllByRole("textbox", { name: "Role" })[1], { target: { value: "i=15692" } });
    await waitFor(() => expect((screen.getByRole("button", { name: "Write" }) as HTMLButtonElement).disabled).toBe(false));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Write" })));
    expect(writes).toHaveLength(1);
    const written = (writes[0].value as { Value: { RoleId?: string; UaBody?: { RoleId: string } }[] }).Value;
    expect(written.map((entry) => entry.UaBody?.RoleId ?? entry.RoleId)).toEqual(["i=15680", "i=15692"]);
  });

  it("shows a role by its name and writes the role chosen from the role list", async () => {
    const { writes } = await open(24, { ...rolesDocument, writable: true }, async (_nodeId, _document, value) => {
      writes.push({ value });
    });
    await screen.findByRole("dialog", { name: "Edit RolePermissions" });
    const label = "Role (name or NodeId)";
    const field = (await screen.findByRole("combobox", { name: label })) as HTMLInputElement;
    expect(field.value).toBe("Operator · i=15680");
    fireEvent.change(field, { target: { value: "Superv" } });
    fireEvent.click(await screen.findByRole("option", { name: "Supervisor · i=15692" }));
    await waitFor(() => expect((screen.getByRole("textbox", { name: "Role" }) as HTMLInputElement).value).toBe("i=15692"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Write" })));
    const written = (writes[0].value as { Value: { RoleId?: string; UaBody?: { RoleId: string } }[] }).Value;
    expect(written.map((entry) => entry.UaBody?.RoleId ?? entry.RoleId)).toEqual(["i=15692"]);
  });

  it("only views UserRolePermissions, with one Close button", async () => {
    const { closed } = await open(25, rolesDocument);
    expect(await screen.findByRole("dialog", { name: "View UserRolePermissions" })).toBeTruthy();
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(["Close"]);
    expect(screen.getByText("Operator")).toBeTruthy();
    expect((screen.getByRole("checkbox", { name: "Browse" }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole("checkbox", { name: "Read" }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole("checkbox", { name: "Write" }) as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(closed()).toBe(1);
  });
});
