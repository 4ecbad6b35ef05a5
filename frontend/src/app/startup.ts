// The start-up sequence every window runs: preload the application settings while the window's
// view loads, mount the view, drop the static skeleton of the document and report each phase to
// the native side, which prints the timings and takes "mounted" as the sign that the window is up.
// `app.ts` supplies the module loaders so that each bootstrap stays its own chunk.

import type { XqBridge } from "../bridge/page-globals";
import type * as SettingsModule from "../settings/application-settings";
import { adoptDocumentFontFaces } from "./font-faces";

export const detachedViews = [
  "datachange",
  "event-history",
  "log",
  "node-shortcuts",
  "simulation",
] as const;

export type BootstrapName = `bootstrap-${(typeof detachedViews)[number] | "main"}`;

export type StartupPhase = "entry" | "application-loaded" | "mounted" | "first-paint" | "fonts-ready";

export interface ViewBootstrap {
  /**
   * Mounts the view. A view whose window reloads it each time it is shown returns how to
   * release it: the native side calls that when the window is hidden, so a hidden window
   * gives back what its page holds.
   */
  mountApplication(root: HTMLElement): void | (() => void);
  /**
   * Does what the view's first render would otherwise pay for, as soon as the module is in:
   * while the settings are still being read the page has nothing else to do.
   */
  prepareApplication?(): void;
}

export interface StartupModules {
  loadBridgeClient(): Promise<{
    BridgeClient: new (bridge: XqBridge) => SettingsModule.SettingsBridge & { dispose(): void };
  }>;
  loadApplicationSettings(): Promise<
    Pick<typeof SettingsModule, "bindApplicationSettings" | "loadApplicationSettings" | "loadFailedMessage">
  >;
  loadBootstrap(name: BootstrapName): Promise<ViewBootstrap>;
  // Shown once the view is up, so the failure reaches the user through the view's own channel.
  reportPreferencesFailure(error: unknown): void | Promise<unknown>;
}

export const missingRootMessage = "Missing xq\\Torvan application root";
const documentStartMark = "xq-document-start";
// The document's "xq Inter" faces at a size the first screen uses; one file holds every weight of
// each. The italic comes with the upright one: a face that arrives once the window is full
// restyles all of it, and the first type card drawn in the Graph pane asked for the italic in the
// middle of showing it (80-180 ms of style work).
const uiFonts = ['14px "xq Inter"', 'italic 14px "xq Inter"'];

function isDetachedView(view: unknown): view is (typeof detachedViews)[number] {
  return (detachedViews as readonly unknown[]).includes(view);
}

// Anything that is not one of the detached views is the main window, including no view at all.
export function bootstrapForView(view: unknown): BootstrapName {
  return isDetachedView(view) ? `bootstrap-${view}` : "bootstrap-main";
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function postFrontendError(page: Window, error: unknown): void {
  page.xqDiagnostics?.postMessage(
    JSON.stringify({ kind: "frontendError", payload: { message: errorText(error) } }),
  );
}

export function reportStartupPhase(phase: StartupPhase, page: Window = window): void {
  const performance = page.performance;
  const mark = performance.mark(`xq-${phase}`);
  const start = performance.getEntriesByName(documentStartMark, "mark")[0]?.startTime ?? 0;
  const elapsedMilliseconds = Math.round(mark.startTime - start);
  page.xqDiagnostics?.postMessage(
    JSON.stringify({ kind: "startupTiming", payload: { phase, elapsedMilliseconds } }),
  );
}

const workbenchSelector = "[data-xq-workbench]";

function whenWorkbenchAppears(root: HTMLElement): Promise<void> {
  return new Promise((resolve) => {
    if (root.querySelector(workbenchSelector)) {
      resolve();
      return;
    }
    const observer = new MutationObserver(() => {
      if (!root.querySelector(workbenchSelector)) return;
      observer.disconnect();
      resolve();
    });
    observer.observe(root, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["data-xq-workbench"],
    });
  });
}

async function preloadSettings(modules: StartupModules, page: Window): Promise<unknown> {
  const [{ BridgeClient }, settings] = await Promise.all([
    modules.loadBridgeClient(),
    modules.loadApplicationSettings(),
  ]);
  const bridge = page.xqBridge;
  if (!bridge) return undefined;
  let client: InstanceType<typeof BridgeClient> | undefined;
  let unbind: (() => void) | undefined;
  try {
    client = new BridgeClient(bridge);
    unbind = settings.bindApplicationSettings(client);
    // Only the main window hands over what older versions kept in page storage.
    await settings.loadApplicationSettings(client, !isDetachedView(page.xqView));
    return undefined;
  } catch (error) {
    // A settings file the native side could not load is no page fault: the start-up flow names
    // the file, its fault and what the run does without it, once, in the main window.
    if (error instanceof Error && error.message === settings.loadFailedMessage) return undefined;
    postFrontendError(page, error);
    return error ?? new Error("Loading the application settings failed");
  } finally {
    unbind?.();
    client?.dispose();
  }
}

function nextFrame(page: Window): Promise<void> {
  return new Promise((resolve) => page.requestAnimationFrame(() => resolve()));
}

async function reportPaintPhases(page: Window): Promise<void> {
  await nextFrame(page);
  await nextFrame(page);
  await new Promise((resolve) => page.setTimeout(resolve, 0));
  reportStartupPhase("first-paint", page);
  await page.document.fonts?.ready;
  reportStartupPhase("fonts-ready", page);
}

// Resolves once the view is mounted; the paint and font phases follow on their own. A failure
// to load or mount a module is left to reject: the bridge script reports unhandled rejections
// as frontend errors.
export async function startApplication(modules: StartupModules, page: Window = window) {
  const document = page.document;
  const root = document.getElementById("app");
  if (!root) throw new Error(missingRootMessage);
  // The panes open their own menus; the engine's menu offers nothing useful here.
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  reportStartupPhase("entry", page);

  // The view's modules are fetched and parsed while the settings are read, the longest part of
  // the start-up; no module reads a setting before the view mounts, and the mount waits for both.
  const loading = modules.loadBootstrap(bootstrapForView(page.xqView)).then((bootstrap) => {
    bootstrap.prepareApplication?.();
    return bootstrap;
  });
  // A failed load rejects the start-up below, once the settings are in; until then it is no
  // unhandled rejection of its own.
  loading.catch(() => undefined);
  // Before anything shows text, so that no face changes under laid-out text.
  adoptDocumentFontFaces(document);
  // The view's first layout needs the UI font. Asked for now, it is fetched and decoded while the
  // modules load, so that layout neither looks the font up nor lays the text out in a fallback
  // first; the font's failure only leaves the fallback, as it would without this. Asked for after
  // the document's load, which a font still coming would hold back, and with it the window.
  const loadUiFont = () => {
    for (const font of uiFonts) void page.document.fonts?.load(font).catch(() => undefined);
  };
  if (document.readyState === "complete") loadUiFont();
  else page.addEventListener("load", loadUiFont, { once: true });
  const preferencesFailure = await preloadSettings(modules, page);

  const bootstrap = await loading;
  reportStartupPhase("application-loaded", page);

  const mounted = whenWorkbenchAppears(root);
  const release = bootstrap.mountApplication(root);
  if (release) {
    page.__xqReleaseView = () => {
      delete page.__xqReleaseView;
      release();
    };
  }
  await mounted;

  if (preferencesFailure !== undefined) {
    try {
      await modules.reportPreferencesFailure(preferencesFailure);
    } catch (error) {
      // Already reported once as a frontend error; a broken toast must not keep the window
      // from counting as mounted.
      postFrontendError(page, error);
    }
  }

  document.getElementById("xq-startup-shell")?.remove();
  document.getElementById("xq-startup-style")?.remove();
  delete document.documentElement.dataset.xqStartupTheme;
  reportStartupPhase("mounted", page);

  void reportPaintPhases(page);
}
