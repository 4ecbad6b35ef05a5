import { beforeEach, describe, expect, it, vi } from "vitest";

type Module = typeof import("./application-settings");
let settings: Module;

// Each test gets a fresh page: the module keeps one state per page.
beforeEach(async () => {
  vi.resetModules();
  window.localStorage.clear();
  settings = await import("./application-settings");
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function nativeSettings(overrides: Record<string, unknown> = {}) {
  return { ...settings.defaultApplicationSettings(), ...overrides };
}

class FakeBridge {
  operations: unknown[][] = [];
  commands: { command: string; params: Record<string, unknown> }[] = [];
  operationAnswers: Promise<readonly unknown[]>[] = [];
  commandAnswers: Promise<{ statusCode: number }>[] = [];
  notificationListener: ((notification: { type: string }) => void) | undefined;

  sendOperations(operations: readonly unknown[]) {
    this.operations.push([...operations]);
    return (this.operationAnswers.shift() ?? Promise.resolve([])) as Promise<never>;
  }
  sendCommand(command: string, params: Record<string, unknown>) {
    this.commands.push({ command, params });
    return this.commandAnswers.shift() ?? Promise.resolve({ statusCode: 0 });
  }
  subscribeNotifications(listener: (notification: { type: string }) => void) {
    this.notificationListener = listener;
    return () => {
      this.notificationListener = undefined;
    };
  }
}

describe("accepting settings", () => {
  it.each([
    ["historyLimit 0", { historyLimit: 0 }],
    ["historyLimit 21", { historyLimit: 21 }],
    ["historyLimit 2.5", { historyLimit: 2.5 }],
    ["historyLimit as text", { historyLimit: "5" }],
    ["appearance with a capital", { appearance: "Dark" }],
    ["schemaVersion 2", { schemaVersion: 2 }],
    ["no layout", { layout: undefined }],
    ["no mcp", { mcp: null }],
  ])("refuses %s and keeps the previous settings", (_name, overrides) => {
    const before = settings.applicationSettings();
    const listener = vi.fn();
    settings.subscribeApplicationSettings(listener);
    expect(() => settings.acceptApplicationSettings(nativeSettings(overrides))).toThrow(
      "Invalid application settings",
    );
    expect(settings.applicationSettings()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });

  it.each([null, [], "settings", 1])("refuses the non-object %j", (value) => {
    expect(() => settings.acceptApplicationSettings(value)).toThrow("Invalid application settings");
  });

  it("takes the object itself and tells every listener until it unsubscribes", () => {
    const listener = vi.fn();
    const unsubscribe = settings.subscribeApplicationSettings(listener);
    const next = nativeSettings({ appearance: "dark", historyLimit: 20 });
    settings.acceptApplicationSettings(next);
    expect(settings.applicationSettings()).toBe(next);
    unsubscribe();
    settings.acceptApplicationSettings(nativeSettings());
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("keeps the record it holds for the same content, also after a preview, and tells nobody", () => {
    const held = nativeSettings({ appearance: "dark" });
    settings.acceptApplicationSettings(held);
    const listener = vi.fn();
    settings.subscribeApplicationSettings(listener);
    settings.acceptApplicationSettings(nativeSettings({ appearance: "dark" }));
    expect(settings.applicationSettings()).toBe(held);
    expect(listener).not.toHaveBeenCalled();

    // A preview changed what the views hold: the saved content is news again.
    settings.publishAppearance("light");
    const saved = nativeSettings({ appearance: "dark" });
    settings.acceptApplicationSettings(saved);
    expect(settings.applicationSettings()).toBe(saved);
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it("follows applicationSettings notifications and ignores other types", () => {
    const bridge = new FakeBridge();
    const unbind = settings.bindApplicationSettings(bridge);
    const next = nativeSettings({ appearance: "light" });
    bridge.notificationListener!({ type: "log" });
    bridge.notificationListener!({ type: "applicationSettings", settings: next } as never);
    expect(settings.applicationSettings()).toBe(next);
    expect(() =>
      bridge.notificationListener!({ type: "applicationSettings", settings: {} } as never),
    ).toThrow("Invalid application settings");
    unbind();
    expect(bridge.notificationListener).toBeUndefined();
  });
});

describe("loading", () => {
  it.each([
    ["nothing stored", {}, { appearance: "system", historyLimit: 5 }],
    ["stored values", { appearance: "dark", limit: "7" }, { appearance: "dark", historyLimit: 7 }],
    ["a limit between spaces", { limit: " 7 " }, { appearance: "system", historyLimit: 7 }],
    ["a limit that is no number", { limit: "seven" }, { appearance: "system", historyLimit: 5 }],
    ["a blank limit", { limit: "   " }, { appearance: "system", historyLimit: 5 }],
    ["a limit out of range", { limit: "21" }, { appearance: "system", historyLimit: 5 }],
    ["a fractional limit", { limit: "2.5" }, { appearance: "system", historyLimit: 5 }],
    ["an unknown appearance", { appearance: "Dark" }, { appearance: "system", historyLimit: 5 }],
  ])("sends the legacy page storage with %s", async (_name, stored, legacy) => {
    const { appearance, limit } = stored as { appearance?: string; limit?: string };
    if (appearance !== undefined) window.localStorage.setItem("xq-torvan.appearance", appearance);
    if (limit !== undefined) window.localStorage.setItem("xq-torvan.history-limit", limit);
    const bridge = new FakeBridge();
    bridge.operationAnswers.push(Promise.resolve([{ serviceResult: 0, result: nativeSettings() }]));
    await settings.loadApplicationSettings(bridge, true);
    expect(bridge.operations).toEqual([[{ operation: "GetApplicationSettings", legacy }]]);
  });

  it("sends no legacy member without the flag and makes the answer current", async () => {
    window.localStorage.setItem("xq-torvan.appearance", "dark");
    const bridge = new FakeBridge();
    const loaded = nativeSettings({ appearance: "dark", historyLimit: 9 });
    bridge.operationAnswers.push(Promise.resolve([{ serviceResult: 0, result: loaded }]));
    const listener = vi.fn();
    settings.subscribeApplicationSettings(listener);
    await settings.loadApplicationSettings(bridge, false);
    expect(bridge.operations).toEqual([[{ operation: "GetApplicationSettings" }]]);
    expect(settings.applicationSettings()).toBe(loaded);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("sends an empty legacy object when page storage cannot be reached", async () => {
    const spy = vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const bridge = new FakeBridge();
    bridge.operationAnswers.push(Promise.resolve([{ serviceResult: 0, result: nativeSettings() }]));
    await settings.loadApplicationSettings(bridge, true);
    spy.mockRestore();
    expect(bridge.operations).toEqual([[{ operation: "GetApplicationSettings", legacy: {} }]]);
  });

  it.each([
    ["no answer", []],
    ["a non-zero service result", [{ serviceResult: 0x80000000, result: {} }]],
    ["no result member", [{ serviceResult: 0 }]],
  ])("fails on %s and keeps the defaults", async (_name, answer) => {
    const bridge = new FakeBridge();
    bridge.operationAnswers.push(Promise.resolve(answer));
    await expect(settings.loadApplicationSettings(bridge)).rejects.toThrow(
      "Could not load application settings; existing files were preserved",
    );
    expect(settings.applicationSettings()).toEqual(settings.defaultApplicationSettings());
  });

  it("fails on invalid native settings", async () => {
    const bridge = new FakeBridge();
    bridge.operationAnswers.push(
      Promise.resolve([{ serviceResult: 0, result: nativeSettings({ historyLimit: 0 }) }]),
    );
    await expect(settings.loadApplicationSettings(bridge)).rejects.toThrow(
      "Invalid application settings",
    );
  });

  it("keeps a notification's settings that arrived while the read was under way", async () => {
    const bridge = new FakeBridge();
    settings.bindApplicationSettings(bridge);
    const answer = deferred<readonly unknown[]>();
    bridge.operationAnswers.push(answer.promise);
    const loading = settings.loadApplicationSettings(bridge);
    const notified = nativeSettings({ appearance: "dark" });
    bridge.notificationListener!({ type: "applicationSettings", settings: notified } as never);
    answer.resolve([{ serviceResult: 0, result: nativeSettings({ appearance: "light" }) }]);
    await loading;
    expect(settings.applicationSettings()).toBe(notified);
  });
});

describe("saving", () => {
  it("merges the layout member by member and replaces other members whole", async () => {
    const bridge = new FakeBridge();
    settings.acceptApplicationSettings(
      nativeSettings({
        layout: { treeWidth: 280, mcpSettingsRatio: 60, namespaceColors: ["#000000"] },
      }),
    );
    await settings.saveApplicationSettings(bridge, {
      layout: { treeWidth: 300 },
      simulation: { port: 4841, allowRemote: true, speed: 2 },
    });
    expect(bridge.commands).toEqual([
      {
        command: "setApplicationSettings",
        params: {
          settings: {
            layout: { treeWidth: 300 },
            simulation: { port: 4841, allowRemote: true, speed: 2 },
          },
        },
      },
    ]);
    expect(settings.applicationSettings()).toMatchObject({
      appearance: "system",
      layout: { treeWidth: 300, mcpSettingsRatio: 60, namespaceColors: ["#000000"] },
      simulation: { port: 4841, allowRemote: true, speed: 2 },
    });
  });

  it("fails on a non-zero status and keeps the current settings", async () => {
    const bridge = new FakeBridge();
    bridge.commandAnswers.push(Promise.resolve({ statusCode: 0x80000000 }));
    const before = settings.applicationSettings();
    await expect(settings.saveApplicationSettings(bridge, { appearance: "dark" })).rejects.toThrow(
      "Could not save application settings",
    );
    expect(settings.applicationSettings()).toBe(before);
  });

  it("sends saves one at a time in call order, also after a failed one", async () => {
    const bridge = new FakeBridge();
    const first = deferred<{ statusCode: number }>();
    bridge.commandAnswers.push(first.promise, Promise.resolve({ statusCode: 0 }));
    const firstSave = settings.saveApplicationSettings(bridge, { appearance: "dark" });
    const secondSave = settings.saveApplicationSettings(bridge, { appearance: "light" });
    await Promise.resolve();
    await Promise.resolve();
    expect(bridge.commands.map((c) => c.params)).toEqual([{ settings: { appearance: "dark" } }]);
    first.reject(new Error("Command setApplicationSettings (1) timed out"));
    await expect(firstSave).rejects.toThrow("timed out");
    await secondSave;
    expect(bridge.commands.map((c) => c.params)).toEqual([
      { settings: { appearance: "dark" } },
      { settings: { appearance: "light" } },
    ]);
    expect(settings.applicationSettings().appearance).toBe("light");
  });

  it("leaves a notification's settings in place when it arrived before the save's answer", async () => {
    const bridge = new FakeBridge();
    settings.bindApplicationSettings(bridge);
    const answer = deferred<{ statusCode: number }>();
    bridge.commandAnswers.push(answer.promise);
    const saving = settings.saveApplicationSettings(bridge, { historyLimit: 3 });
    await Promise.resolve();
    const notified = nativeSettings({ historyLimit: 4 });
    bridge.notificationListener!({ type: "applicationSettings", settings: notified } as never);
    answer.resolve({ statusCode: 0 });
    await saving;
    expect(settings.applicationSettings()).toBe(notified);
  });
});

describe("resolveAppearance", () => {
  it.each([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ])("%s with a dark system %s is %s", (preference, systemDark, expected) => {
    expect(settings.resolveAppearance(preference, systemDark)).toBe(expected);
  });
});

describe("flushing and previews", () => {
  it("settles after every pending save, also when the last one fails", async () => {
    const bridge = new FakeBridge();
    const first = deferred<{ statusCode: number }>();
    bridge.commandAnswers.push(first.promise, Promise.resolve({ statusCode: 0x80000000 }));
    const saves = [
      settings.saveApplicationSettings(bridge, { historyLimit: 7 }),
      settings.saveApplicationSettings(bridge, { historyLimit: 8 }),
    ];
    saves[1].catch(() => undefined);
    let flushed = false;
    void settings.flushApplicationSettings().then(() => (flushed = true));
    await Promise.resolve();
    expect(flushed).toBe(false);
    first.resolve({ statusCode: 0 });
    await saves[0];
    await expect(saves[1]).rejects.toThrow("Could not save application settings");
    await settings.flushApplicationSettings();
    expect(flushed).toBe(true);
    expect(settings.applicationSettings().historyLimit).toBe(7);
  });

  it("publishes a changed appearance to the listeners without sending it", () => {
    const listener = vi.fn();
    settings.subscribeApplicationSettings(listener);
    const before = settings.applicationSettings();
    settings.publishAppearance("system");
    expect(listener).not.toHaveBeenCalled();
    settings.publishAppearance("dark");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(settings.applicationSettings()).toEqual({ ...before, appearance: "dark" });
    expect(before.appearance).toBe("system");
  });
});
