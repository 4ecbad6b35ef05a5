// The frame's own state of panes and tree width, for a view that has no workbench state to
// keep them in; the rules are the frame model's, so both keep panes the same way.
import { useCallback, useState } from "react";
import {
  closeToolPane,
  explorePane,
  openToolPane,
  resizeTreeWidth,
  treeWidthLimits,
  type PaneSelection,
  type PaneValue,
} from "./frame-model";

export interface PaneSelectionControls extends PaneSelection {
  treeWidth: number;
  selectPane: (pane: PaneValue) => void;
  openTool: (tool: PaneValue) => void;
  closeTool: (tool: PaneValue) => void;
  resizeTree: (delta: number) => void;
  resetTree: () => void;
}

export function usePaneSelection(initialTreeWidth: number = treeWidthLimits.initial): PaneSelectionControls {
  const [selection, setSelection] = useState<PaneSelection>({ active: explorePane, openTools: [] });
  const [treeWidth, setTreeWidth] = useState(() => resizeTreeWidth(initialTreeWidth, 0));
  return {
    ...selection,
    treeWidth,
    selectPane: useCallback((pane: PaneValue) => setSelection((current) => ({ ...current, active: pane })), []),
    openTool: useCallback((tool: PaneValue) => setSelection((current) => openToolPane(current, tool)), []),
    closeTool: useCallback((tool: PaneValue) => setSelection((current) => closeToolPane(current, tool)), []),
    resizeTree: useCallback((delta: number) => setTreeWidth((width) => resizeTreeWidth(width, delta)), []),
    resetTree: useCallback(() => setTreeWidth(treeWidthLimits.initial), []),
  };
}
