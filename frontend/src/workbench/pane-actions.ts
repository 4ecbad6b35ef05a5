// The named changes of the panes slice: which pane is active, which tool panes are open and how
// wide the tree is. Nothing else writes these members.
import { closeToolPane, openToolPane, resizeTreeWidth, treeWidthLimits, type PaneValue } from "../app/frame";
import { sliceWriter, type SliceWriter, type WorkbenchStore } from "./workbench-state";

export class PaneActions {
  private readonly write: SliceWriter<"panes">;

  constructor(store: WorkbenchStore) {
    this.write = sliceWriter(store, "panes");
  }

  show(pane: PaneValue): void {
    this.write({ activePane: pane });
  }

  openTool(tool: PaneValue): void {
    this.write((state) => {
      const next = openToolPane({ active: state.activePane, openTools: state.openToolPanes }, tool);
      return { activePane: next.active, openToolPanes: next.openTools };
    });
  }

  closeTool(tool: PaneValue): void {
    this.write((state) => {
      const next = closeToolPane({ active: state.activePane, openTools: state.openToolPanes }, tool);
      return { activePane: next.active, openToolPanes: next.openTools };
    });
  }

  resizeTree(delta: number): void {
    this.write((state) => ({ treeWidth: resizeTreeWidth(state.treeWidth, delta) }));
  }

  resetTreeWidth(): void {
    this.write({ treeWidth: treeWidthLimits.initial });
  }

  /** The width the settings hold, when it changed elsewhere. */
  treeWidthSaved(width: number): void {
    this.write({ treeWidth: width });
  }
}
