// The named changes of the panes slice: which pane is active, which tool panes are open, how
// wide the tree is and what the graph was asked to show. Nothing else writes these members.
import { closeToolPane, openToolPane, resizeTreeWidth, treeWidthLimits, type PaneValue } from "../app/frame";
import type { TreeNode } from "../address-space";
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

  /** Hands the graph pane a node of the tree to show, with its tree parent. */
  showInGraph(node: TreeNode, parent?: TreeNode): void {
    this.write({ graphShowRequest: { node, parent } });
  }

  /** The graph pane has taken the request up. */
  graphShowHandled(): void {
    this.write({ graphShowRequest: undefined });
  }

  /** The width the settings hold, when it changed elsewhere. */
  treeWidthSaved(width: number): void {
    this.write({ treeWidth: width });
  }
}
