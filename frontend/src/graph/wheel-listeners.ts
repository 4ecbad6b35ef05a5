// WebKit restyles the whole document whenever a wheel listener is added or removed anywhere in
// it, 100-350 ms on a workbench with its panes made. React Flow binds the wheel handlers of its
// canvas and of its minimap again whenever one of their settings changes: the minimap's when
// the canvas takes its size (a Graph pane made ahead is laid out after it is made), the
// canvas's when a modifier key goes down or a selection starts. Each time the old listener is
// removed and a new one added, and each time the whole window was styled anew.

type Listener = EventListenerOrEventListenerObject;

interface Phase {
  bound: boolean;
  listeners: Listener[];
}

const held = new WeakSet<EventTarget>();

function captures(options: boolean | EventListenerOptions | undefined): boolean {
  return typeof options === "boolean" ? options : options?.capture === true;
}

/**
 * From now on the element's wheel listeners are held here, and one listener of the element's
 * own, bound at the first of them and never removed, calls them in their order: a listener
 * added or removed afterwards changes only that list. Other events are left alone. Calling it
 * again for the same element does nothing.
 *
 * The element's own listener does not take the wheel passively, so a held listener may still
 * keep the page from scrolling (a pan or zoom does).
 */
export function holdWheelListeners(element: EventTarget): void {
  if (held.has(element)) return;
  held.add(element);
  const add = element.addEventListener.bind(element);
  const remove = element.removeEventListener.bind(element);
  const phases = { capture: { bound: false, listeners: [] } as Phase, bubble: { bound: false, listeners: [] } as Phase };
  const call = (phase: Phase) => (event: Event) => {
    for (const listener of [...phase.listeners]) {
      if (typeof listener === "function") listener.call(element, event);
      else listener.handleEvent(event);
    }
  };
  const forward = { capture: call(phases.capture), bubble: call(phases.bubble) };

  element.addEventListener = (type: string, listener: Listener | null, options?: boolean | AddEventListenerOptions) => {
    // One that goes by itself (once, or with an abort signal) is bound as it asks.
    const ownTerms = typeof options === "object" && (options.once === true || options.signal !== undefined);
    if (type !== "wheel" || ownTerms) return add(type, listener, options);
    if (!listener) return;
    const capture = captures(options);
    const phase = capture ? phases.capture : phases.bubble;
    if (phase.listeners.includes(listener)) return;
    phase.listeners.push(listener);
    if (!phase.bound) {
      phase.bound = true;
      add("wheel", capture ? forward.capture : forward.bubble, { capture, passive: false });
    }
  };
  element.removeEventListener = (type: string, listener: Listener | null, options?: boolean | EventListenerOptions) => {
    const phase = captures(options) ? phases.capture : phases.bubble;
    const index = type === "wheel" && listener ? phase.listeners.indexOf(listener) : -1;
    if (index >= 0) phase.listeners.splice(index, 1);
    else remove(type, listener, options);
  };
}
