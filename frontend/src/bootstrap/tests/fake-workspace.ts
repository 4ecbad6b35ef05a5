// A stand-in for the channel a detached window shares its workspace state through: it counts
// the window's requests for the stored state, keeps the actions it sends back to the main
// window, and hands a state to the window's listener as the main window would publish it.

export interface FakeWorkspace {
  readonly actions: unknown[];
  /** How often the window asked for the stored state. */
  readonly requests: () => number;
  /** Whether the window listens for states (it has mounted far enough to take one). */
  readonly listening: () => boolean;
  /** Delivers a state to the window, as the main window's publication would. */
  readonly publish: (state: unknown) => void;
}

export function setWindowGlobal(name: string, value: unknown) {
  Object.defineProperty(window, name, { value, configurable: true, writable: true });
}

/** Installs a fresh channel as `window[name]`; `setWindowGlobal(name, undefined)` removes it. */
export function installFakeWorkspace(name: string): FakeWorkspace {
  const actions: unknown[] = [];
  let requested = 0;
  let stateHandler: ((state: unknown) => void) | undefined;
  setWindowGlobal(name, {
    publishState: () => undefined,
    requestState: () => (requested += 1),
    sendAction: (action: unknown) => actions.push(action),
    onState: (handler: (state: unknown) => void) => {
      stateHandler = handler;
      return () => (stateHandler = undefined);
    },
    onAction: () => () => undefined,
  });
  return {
    actions,
    requests: () => requested,
    listening: () => stateHandler !== undefined,
    publish: (state) => stateHandler?.(state),
  };
}
