import { lazy, Suspense, useEffect, useState, type ComponentType, type ReactNode } from "react";
import { onceLoader, panePreloadList, type OnceLoader } from "./on-demand";

export interface LazyPane<P extends object> {
  (props: P): ReactNode;
  load: OnceLoader<ComponentType<P>>;
  /** Whether the pane's code is in, so that it draws without suspending. */
  loaded(): boolean;
}

// Once the module is in, the pane renders the loaded component directly, so a pane shown for
// the second time never passes through a suspended frame. Until then a React lazy component
// suspends; React keeps a lazy component's failure forever, so after a failed load the next
// instance gets a fresh lazy component that asks the once-loader again.
export function lazyPane<P extends object>(
  importPane: () => Promise<ComponentType<P>>,
): LazyPane<P> {
  let loaded: ComponentType<P> | undefined;
  const load = onceLoader(async () => {
    const pane = await importPane();
    loaded = pane;
    return pane;
  });
  const suspending = () =>
    lazy(() =>
      load().then(
        (pane) => ({ default: pane }),
        (error: unknown) => {
          current = suspending();
          throw error;
        },
      ),
    );
  let current: ComponentType<P> = suspending();

  const Pane = ((props: P) => {
    // Chosen once per instance: switching from the lazy wrapper to the loaded component while
    // mounted would remount the pane and lose its state.
    const [Component] = useState<ComponentType<P>>(() => loaded ?? current);
    return <Component {...props} />;
  }) as LazyPane<P>;
  Pane.load = load;
  Pane.loaded = () => loaded !== undefined;
  panePreloadList.push(load);
  return Pane;
}

// A field whose code comes on demand: until it is in, `Placeholder` is drawn in its place with
// the same props (a plain field of the same size showing the current value).
export function lazyField<P extends object>(
  importField: () => Promise<ComponentType<P>>,
  Placeholder: ComponentType<P>,
): LazyPane<P> {
  const Loaded = lazyPane(importField);
  const Field = ((props: P) => (
    <Suspense fallback={<Placeholder {...props} />}>
      <Loaded {...props} />
    </Suspense>
  )) as LazyPane<P>;
  Field.load = Loaded.load;
  Field.loaded = Loaded.loaded;
  return Field;
}

const paneFallback = <div aria-busy="true" />;

// Panes and tool panes wait inside this boundary; dialogs use a plain boundary without fallback.
export function PaneSuspense({ children }: { children: ReactNode }) {
  return <Suspense fallback={paneFallback}>{children}</Suspense>;
}

/**
 * Draws a pane whose content has lazy parts once their code is in, and the pane boundary's
 * fallback until then. Drawn at once, the content is rendered only for its first lazy part to
 * suspend it and the whole render to be thrown away: for the Explore pane that was some 10 ms of
 * the main window's first render of 35-45 ms, which draws the same empty pane. Whatever the loads end in,
 * the content is then drawn, so a failed load fails in its own component as before.
 */
export function AfterPaneCode({ panes, children }: { panes: readonly { load: OnceLoader; loaded(): boolean }[]; children: ReactNode }) {
  // Asked for in the render, as a lazy component's render would, not a commit later.
  const [loading] = useState(() =>
    panes.every((pane) => pane.loaded()) ? undefined : Promise.allSettled(panes.map((pane) => pane.load())),
  );
  const [ready, setReady] = useState(loading === undefined);
  useEffect(() => {
    if (!loading) return;
    let live = true;
    void loading.then(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, [loading]);
  return ready ? children : paneFallback;
}
