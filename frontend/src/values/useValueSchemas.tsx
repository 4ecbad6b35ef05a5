// The registry of server types that the values the editors show refer to, per bridge client.
import { useCallback, useContext, useEffect, useMemo, useSyncExternalStore } from "react";
import type { BridgeClient } from "../bridge/client";
import { BridgeContext } from "../shared/bridge-context";
import { useShownSubscription } from "../shared/pane-shown";
import { ValueSchemaStore } from "./value-schema-store";
import type { ValueSchema } from "./value-schema";

export { resolveDataType, ValueSchemaStore } from "./value-schema-store";

const stores = new WeakMap<BridgeClient, ValueSchemaStore>();

function storeOf(bridge: BridgeClient): ValueSchemaStore {
  let store = stores.get(bridge);
  if (!store) {
    store = new ValueSchemaStore(bridge);
    stores.set(bridge, store);
  }
  return store;
}

/** The store of the bridge in context, for a caller that hands it values outside rendering. */
export function useValueSchemaStore(enabled = true): ValueSchemaStore {
  const bridge = useContext(BridgeContext);
  // A disabled caller, or one without a bridge, gets a private store that loads nothing.
  return useMemo(() => (enabled && bridge ? storeOf(bridge) : new ValueSchemaStore(undefined)), [bridge, enabled]);
}

// In a kept pane that is hidden the registry is the one read last: each connection change
// empties the store, and a hidden pane that drew all its values again for it held up the
// page while a connection came back. Shown again, it reads the store anew.
export function useValueSchemas(values: readonly unknown[], enabled = true): ReadonlyMap<string, ValueSchema> {
  const store = useValueSchemaStore(enabled);
  const subscribe = useCallback((listener: () => void) => store.subscribe(listener), [store]);
  const registry = useSyncExternalStore(useShownSubscription(subscribe), () => store.snapshot());
  useEffect(() => {
    store.ensure(values);
  }, [store, values, registry]);
  return registry;
}
