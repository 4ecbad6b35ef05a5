import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import template from "../../index.template.html?raw";
import { bootstrapForView, startApplication, type StartupModules } from "./startup";

describe("bootstrapForView", () => {
  it.each([
    ["datachange", "bootstrap-datachange"],
    ["event-history", "bootstrap-event-history"],
    ["log", "bootstrap-log"],
    ["node-shortcuts", "bootstrap-node-shortcuts"],
    ["simulation", "bootstrap-simulation"],
    ["main", "bootstrap-main"],
    ["Log", "bootstrap-main"],
    ["toString", "bootstrap-main"],
    ["", "bootstrap-main"],
    [undefined, "bootstrap-main"],
  ])("%j loads %s", (view, bootstrap) => {
    expect(bootstrapForView(view)).toBe(bootstrap);
  });
});

// The document as the native side serves it, so the skeleton the entry removes is the real one.
function loadDocument() {
  const parsed = new DOMParser().parseFromString(template, "text/html");
  document.head.innerHTML = parsed.head.innerHTML;
  document.body.innerHTML = parsed.body.innerHTML;
  document.documentElement.dataset.xqStartupTheme = "dark";
}

interface Harness {
  page: Window;
  posted: string[];
  events: string[];
  modules: StartupModules;
  loadSettings: ReturnType<typeof vi.fn>;
  mount: (root: HTMLElement) => void;
}

function harness(options: { view?: string; bridge?: boolean; loadFailure?: Error } = {}) {
  const posted: string[] = [];
  const events: string[] = [];
  let clock = 10;
  const performance = {
    mark: (name: string) => ({ name, startTime: (clock += 7.4) }),
    getEntriesByName: (name: string) => (name === "xq-document-start" ? [{ startTime: 10 }] : []),
  };
  const page = {
    document,
    performance,
    requestAnimationFrame: (callback: () => void) => setTimeout(callback, 0),
    setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms),
    xqDiagnostics: {
      postMessage: (message: string) => {
        posted.push(message);
        const { kind, payload } = JSON.parse(message);
        events.push(kind === "startupTiming" ? `phase ${payload.phase}` : kind);
      },
    },
    xqView: options.view,
    xqBridge: options.bridge === false ? undefined : { handleBase: 0 },
  } as unknown as Window;

  class FakeClient {
    constructor(readonly bridge: unknown) {
      events.push("client created");
    }
    dispose() {
      events.push("client disposed");
    }
  }
  const loadSettings = vi.fn(async () => {
    events.push("settings loaded");
    if (options.loadFailure) throw options.loadFailure;
  });
  const h: Harness = {
    page,
    posted,
    events,
    loadSettings,
    // Mounts the way React does: the workbench element appears a little later.
    mount: (root) => {
      events.push("mount called");
      setTimeout(() => {
        const workbench = document.createElement("div");
        workbench.setAttribute("data-xq-workbench", "");
        root.append(workbench);
        events.push("workbench present");
      }, 5);
    },
    modules: {
      loadBridgeClient: async () => ({ BridgeClient: FakeClient as never }),
      loadApplicationSettings: async () => ({
        bindApplicationSettings: () => {
          events.push("settings bound");
          return () => events.push("settings unbound");
        },
        loadApplicationSettings: loadSettings as never,
        loadFailedMessage: "Could not load application settings; existing files were preserved",
      }),
      loadBootstrap: async (name) => {
        events.push(`load ${name}`);
        return { mountApplication: (root) => h.mount(root) };
      },
      reportPreferencesFailure: (error) => {
        events.push(`toast ${(error as Error).message}`);
      },
    },
  };
  return h;
}

// A few turns of the page's timers, for checks that something has not happened yet.
const settle = () => new Promise((resolve) => setTimeout(resolve, 30));

beforeEach(loadDocument);
afterEach(() => {
  document.head.innerHTML = "";
  document.body.innerHTML = "";
  delete document.documentElement.dataset.xqStartupTheme;
});

describe("startApplication", () => {
  it("loads the view beside the settings preload, mounts it and only then drops the skeleton", async () => {
    const h = harness({ view: "main" });
    let mountedRoot: HTMLElement | undefined;
    h.mount = (root) => {
      h.events.push("mount called");
      mountedRoot = root;
    };
    const started = startApplication(h.modules, h.page);
    await vi.waitFor(() => expect(mountedRoot).toBeDefined());
    await settle();
    expect(document.getElementById("xq-startup-shell")).not.toBeNull();
    expect(h.events).not.toContain("phase mounted");
    const workbench = document.createElement("div");
    workbench.setAttribute("data-xq-workbench", "");
    mountedRoot!.append(workbench);
    h.events.push("workbench present");
    await started;
    expect(document.getElementById("xq-startup-shell")).toBeNull();
    expect(document.getElementById("xq-startup-style")).toBeNull();
    expect(document.documentElement.dataset.xqStartupTheme).toBeUndefined();
    // The paint and font phases follow the mount on their own frames and timers.
    await vi.waitFor(() => expect(h.events).toContain("phase fonts-ready"));
    expect(h.events).toEqual([
      "phase entry",
      "load bootstrap-main",
      "client created",
      "settings bound",
      "settings loaded",
      "settings unbound",
      "client disposed",
      "phase application-loaded",
      "mount called",
      "workbench present",
      "phase mounted",
      "phase first-paint",
      "phase fonts-ready",
    ]);
    expect(JSON.parse(h.posted[0])).toEqual({
      kind: "startupTiming",
      payload: { phase: "entry", elapsedMilliseconds: 7 },
    });
  });

  it("asks for the UI font's upright and italic faces before the view mounts, and a font that fails to load fails nothing", async () => {
    for (const fails of [false, true]) {
      const h = harness({ view: "main" });
      Object.defineProperty(document, "fonts", {
        configurable: true,
        value: {
          load: (font: string) => {
            h.events.push(`font ${font}`);
            return fails ? Promise.reject(new Error("The font did not decode")) : Promise.resolve([]);
          },
          ready: Promise.resolve(),
        },
      });
      try {
        await startApplication(h.modules, h.page);
        await vi.waitFor(() => expect(h.events).toContain("phase fonts-ready"));
        for (const font of ['font 14px "xq Inter"', 'font italic 14px "xq Inter"']) {
          expect(h.events.indexOf(font)).toBeGreaterThan(-1);
          expect(h.events.indexOf(font)).toBeLessThan(h.events.indexOf("mount called"));
        }
        expect(h.events).not.toContain("frontendError");
      } finally {
        delete (document as { fonts?: unknown }).fonts;
      }
      loadDocument();
    }
  });

  it("asks for the UI font only once a document still loading has loaded", async () => {
    const h = harness({ view: "main" });
    const fonts: string[] = [];
    let loaded: (() => void) | undefined;
    Object.defineProperty(document, "readyState", { configurable: true, get: () => "loading" });
    Object.defineProperty(document, "fonts", {
      configurable: true,
      value: { load: (font: string) => (fonts.push(font), Promise.resolve([])), ready: Promise.resolve() },
    });
    (h.page as unknown as { addEventListener: (type: string, listener: () => void) => void }).addEventListener = (
      type,
      listener,
    ) => {
      if (type === "load") loaded = listener;
    };
    try {
      await startApplication(h.modules, h.page);
      expect(fonts).toEqual([]);
      loaded!();
      expect(fonts).toEqual(['14px "xq Inter"', 'italic 14px "xq Inter"']);
    } finally {
      delete (document as { readyState?: unknown }).readyState;
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  it("mounts a view that arrived first only once the settings are in, having let it prepare meanwhile", async () => {
    const h = harness({ view: "main" });
    h.modules.loadBootstrap = async (name) => {
      h.events.push(`load ${name}`);
      return { mountApplication: (root) => h.mount(root), prepareApplication: () => void h.events.push("prepared") };
    };
    let releaseSettings!: () => void;
    h.loadSettings.mockImplementation(
      () => new Promise<void>((resolve) => (releaseSettings = () => (h.events.push("settings loaded"), resolve()))),
    );
    const started = startApplication(h.modules, h.page);
    await vi.waitFor(() => expect(h.events).toContain("load bootstrap-main"));
    await vi.waitFor(() => expect(releaseSettings).toBeDefined());
    await vi.waitFor(() => expect(h.events).toContain("prepared"));
    await settle();
    expect(h.events).not.toContain("mount called");
    releaseSettings();
    await started;
    expect(h.events.filter((event) => event === "prepared")).toHaveLength(1);
    expect(h.events.indexOf("settings loaded")).toBeLessThan(h.events.indexOf("mount called"));
  });

  it("fails the start-up with a view that could not load, after the settings, without mounting", async () => {
    const h = harness({ view: "main" });
    let releaseSettings!: () => void;
    h.loadSettings.mockImplementation(() => new Promise<void>((resolve) => (releaseSettings = resolve)));
    h.modules.loadBootstrap = () => Promise.reject(new Error("The module bootstrap-main could not load"));
    const started = startApplication(h.modules, h.page);
    await vi.waitFor(() => expect(releaseSettings).toBeDefined());
    // The load failed before the settings answered: nothing is reported until the start-up ends.
    await settle();
    releaseSettings();
    await expect(started).rejects.toThrow("The module bootstrap-main could not load");
    expect(h.events).not.toContain("mount called");
    expect(document.getElementById("xq-startup-shell")).not.toBeNull();
  });

  it.each([
    ["main", true],
    [undefined, true],
    ["something-else", true],
    ["log", false],
    ["datachange", false],
    ["simulation", false],
  ])("view %j passes the legacy flag %s", async (view, legacy) => {
    const h = harness({ view });
    await startApplication(h.modules, h.page);
    expect(h.loadSettings).toHaveBeenCalledWith(expect.anything(), legacy);
  });

  it("reports a failed preload at once and again after mounting, and still mounts", async () => {
    const h = harness({ loadFailure: new Error("Invalid application settings") });
    await startApplication(h.modules, h.page);
    expect(h.posted).toContainEqual(
      JSON.stringify({ kind: "frontendError", payload: { message: "Invalid application settings" } }),
    );
    const sequence = h.events.filter((event) => !event.startsWith("client") && !event.startsWith("settings"));
    expect(sequence).toEqual([
      "phase entry",
      "load bootstrap-main",
      "frontendError",
      "phase application-loaded",
      "mount called",
      "workbench present",
      "toast Invalid application settings",
      "phase mounted",
    ]);
    expect(h.events).toContain("client disposed");
  });

  it("leaves a settings file the native side could not load to the start-up flow's one message", async () => {
    const h = harness({ loadFailure: new Error("Could not load application settings; existing files were preserved") });
    await startApplication(h.modules, h.page);
    expect(h.posted.filter((text) => text.includes("frontendError"))).toEqual([]);
    expect(h.events.filter((event) => event.startsWith("toast") || event === "frontendError")).toEqual([]);
    expect(h.events).toContain("phase mounted");
  });

  it("counts the window as mounted even when the failure toast cannot be shown", async () => {
    const h = harness({ loadFailure: new Error("Invalid application settings") });
    h.modules.reportPreferencesFailure = () => Promise.reject(new Error("chunk missing"));
    await startApplication(h.modules, h.page);
    expect(h.events.slice(-2)).toEqual(["frontendError", "phase mounted"]);
  });

  it("mounts without a settings preload when the page has no bridge", async () => {
    const h = harness({ view: "log", bridge: false });
    await startApplication(h.modules, h.page);
    expect(h.events).not.toContain("client created");
    expect(h.events).toContain("load bootstrap-log");
  });

  it("accepts a workbench element that was there before mountApplication returned", async () => {
    const h = harness();
    h.mount = (root) => {
      root.innerHTML = "<div data-xq-workbench></div>";
    };
    await startApplication(h.modules, h.page);
    expect(h.events).toContain("phase mounted");
  });

  it("fails without the application root", async () => {
    document.body.innerHTML = "";
    const h = harness();
    await expect(startApplication(h.modules, h.page)).rejects.toThrow(
      "Missing xq\\Torvan application root",
    );
  });

  it("keeps the engine's context menu off the page", async () => {
    const h = harness();
    await startApplication(h.modules, h.page);
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.getElementById("app")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
