// The namespace array of the connected server, handed down to every namespace field of a window
// from the namespace cache.
import { createContext, useCallback, useContext, useSyncExternalStore, type ReactNode } from "react";
import type { NamespaceEntry } from "./namespace-colors";

export interface NamespaceArraySource {
  subscribeNamespaceArray(listener: () => void): () => void;
  peekNamespaceArray(): readonly NamespaceEntry[] | undefined;
}

const noNamespaces: readonly NamespaceEntry[] = Object.freeze([]);
const NamespaceArrayContext = createContext<readonly NamespaceEntry[]>(noNamespaces);

export function NamespaceArrayProvider({
  cache,
  enabled,
  children,
}: {
  cache: NamespaceArraySource;
  enabled: boolean;
  children?: ReactNode;
}) {
  const subscribe = useCallback((listener: () => void) => cache.subscribeNamespaceArray(listener), [cache]);
  const peek = useCallback(() => cache.peekNamespaceArray(), [cache]);
  const cached = useSyncExternalStore(subscribe, peek);
  const entries = enabled && cached !== undefined ? cached : noNamespaces;
  return <NamespaceArrayContext.Provider value={entries}>{children}</NamespaceArrayContext.Provider>;
}

/** The namespace array the nearest provider offers (empty while disconnected). */
export function useNamespaceArray(): readonly NamespaceEntry[] {
  return useContext(NamespaceArrayContext);
}
