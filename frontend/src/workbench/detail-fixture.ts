// The detail area's props for the workbench's tests, with nothing behind them but a fresh store
// and what a test gives.
import type { ComponentProps } from "react";
import { NamespaceCache } from "../address-space";
import { defaultApplicationSettings } from "../settings";
import { defaultReferenceSort, mergeTableLayout, referenceColumns } from "./node-detail-model";
import type { WorkbenchDetail } from "./WorkbenchPanes";
import { createWorkbenchStore } from "./workbench-state";

export function detailProps(given: Partial<ComponentProps<typeof WorkbenchDetail>> & Record<string, unknown>) {
  return {
    store: createWorkbenchStore(280),
    services: null,
    client: null,
    openToolPanes: [],
    endpointUrl: "opc.tcp://plant:4840",
    namespaceCache: new NamespaceCache({ sendOperations: () => new Promise(() => {}) } as never),
    appSettings: defaultApplicationSettings(),
    shortcutColors: {},
    layout: mergeTableLayout(undefined, referenceColumns, defaultReferenceSort),
    onLayoutChange: () => {},
    monitor: () => {},
    openNodeDialog: () => {},
    onCreateHandled: () => {},
    performance: { settings: undefined, onSettings: () => {} },
    ...given,
  } as unknown as ComponentProps<typeof WorkbenchDetail>;
}
