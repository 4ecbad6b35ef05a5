import { lazy, Suspense, useState, type ComponentType, type ReactNode } from "react";
import { onceLoader, panePreloadList, type OnceLoader } from "./on-demand";

export interface LazyPane<P extends object> {
  (props: P): ReactNode;
  load: OnceLoader<ComponentType<P>>;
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
  return Field;
}

// Panes and tool panes wait inside this boundary; dialogs use a plain boundary without fallback.
export function PaneSuspense({ children }: { children: ReactNode }) {
  return <Suspense fallback={<div aria-busy="true" />}>{children}</Suspense>;
}
