import { cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { createRootTree } from "../address-space";
import { loadDataTable } from "../shared/components/DataTable";
import { NodeDetailPane, type NodeDetailPaneProps, type ReferenceEntry } from "./NodeDetailPane";
import { defaultReferenceSort, mergeTableLayout, referenceColumns } from "./node-detail-model";

beforeAll(() => loadDataTable());
afterEach(cleanup);

const ignore = () => undefined;
const layout = mergeTableLayout(undefined, referenceColumns, defaultReferenceSort);
const objects: ReferenceEntry = { nodeId: "i=85", browseName: "Objects", referenceTypeId: "i=35", nodeClass: 1, isForward: true };
const types: ReferenceEntry = { nodeId: "i=86", browseName: "Types", referenceTypeId: "i=35", nodeClass: 1, isForward: true };

function pane(connected: boolean, references: readonly ReferenceEntry[]) {
  const props: NodeDetailPaneProps = {
    node: createRootTree(),
    shortcuts: null,
    editable: connected,
    attributes: [],
    attributesLoading: false,
    typedAttributes: {},
    references,
    referenceTypeNames: { "i=35": "Organizes" },
    referencesLoading: false,
    layout,
    onLayoutChange: ignore,
    onActivateReference: ignore,
    onLoadTypedAttribute: ignore,
    onMonitorAttribute: ignore,
  };
  return <NodeDetailPane {...props} />;
}

const referenceTable = () => within(screen.getByRole("region", { name: "References" }));

describe("NodeDetailPane's References table", () => {
  it("draws a connection's first references in the frame after the pane turns connected, and later ones at once", async () => {
    const { rerender } = render(pane(false, []));
    for (const connection of ["first", "second"]) {
      rerender(pane(true, [objects]));
      // The commit that turns the pane connected leaves the table as it was.
      expect(referenceTable().queryByText("i=85"), connection).toBeNull();
      await referenceTable().findByText("i=85");
      rerender(pane(true, [objects, types]));
      expect(referenceTable().getByText("i=86"), connection).toBeTruthy();
      rerender(pane(false, []));
      expect(referenceTable().queryByText("i=85"), connection).toBeNull();
    }
  });

  it("draws its references at once when it is first drawn connected", () => {
    render(pane(true, [objects]));
    expect(referenceTable().getByText("i=85")).toBeTruthy();
  });
});
