// Hands the address-space feature's NodeId and namespace pickers to the value editors. Every
// window that draws value editors calls this before its first render. The pickers come with the
// address-space feature's module, which every window asks for once its first frame is painted,
// so that registering them loads none of the editors. A picker drawn before that module is in waits in its pane's
// boundary.
import { afterNextPaint } from "../shared/event-loop";
import { lazyPane } from "../shared/lazy-pane";
import { registerNodeIdWidgets } from "../values/node-id-widgets";

// The namespace field, which the NodeId field draws too, is a chunk of its own: a picker counts
// as loaded once that is in as well.
const loadAddressSpace = () =>
  import("../address-space").then(async (feature) => {
    await feature.NamespaceField.load();
    return feature;
  });

const pickers = {
  NodeIdField: lazyPane(() => loadAddressSpace().then((feature) => feature.NodeIdField)),
  NodeIdBrowser: lazyPane(() => loadAddressSpace().then((feature) => feature.NodeIdBrowser)),
  NodeIdPickerButton: lazyPane(() => loadAddressSpace().then((feature) => feature.NodeIdPickerButton)),
  NamespaceField: lazyPane(() => loadAddressSpace().then((feature) => feature.NamespaceField)),
  NodeBrowsingProvider: lazyPane(() => loadAddressSpace().then((feature) => feature.NodeBrowsingProvider)),
};

/** Resolves once every picker draws at once, without passing through a boundary. */
export function loadNodeIdPickers(): Promise<void> {
  return Promise.all(Object.values(pickers).map((picker) => picker.load())).then(() => undefined);
}

export function registerNodeIdPickers(): void {
  registerNodeIdWidgets(pickers);
  // A failed load is no fault yet: the first picker drawn asks for the module again.
  void afterNextPaint()
    .then(loadNodeIdPickers)
    .catch(() => undefined);
}
