// The page's picture of the application settings. The native settings store owns them; this
// module holds the copy every view renders from, loads it once at start-up, follows the native
// settings notifications and sends the views' changes back.
//
//   const unbind = bindApplicationSettings(client);
//   await loadApplicationSettings(client, true);
//   const unsubscribe = subscribeApplicationSettings(() => render(applicationSettings()));
//   await saveApplicationSettings(client, { layout: { treeWidth: 300 } });
//
// One page thread; the change counter makes a load or save answer that arrives after a newer
// accepted state harmless, and saves are chained so they reach the native side in call order.

export type AppearancePreference = "system" | "light" | "dark";
export type EffectiveAppearance = "light" | "dark";

export const appearanceOptions: readonly AppearancePreference[] = ["system", "light", "dark"];

export const appearanceLabels: Readonly<Record<AppearancePreference, string>> = {
  system: "System",
  light: "Light",
  dark: "Dark",
};

export interface AccessRule {
  mode: "deny" | "everywhere" | "whitelist";
  nodes: { nodeId: string; recursive: boolean }[];
}

export interface ApplicationSettingsLayout {
  treeWidth?: number;
  mcpSettingsRatio?: number;
  referenceTable?: unknown;
  namespaceColors?: unknown;
  [member: string]: unknown;
}

export interface ApplicationSettings {
  schemaVersion: 1;
  welcomeCompleted: boolean;
  checkForUpdatesOnStartup: boolean;
  appearance: AppearancePreference;
  historyLimit: number;
  layout: ApplicationSettingsLayout;
  mcp: {
    port: number;
    allowRemote: boolean;
    requireToken: boolean;
    access: { read: AccessRule; write: AccessRule; methods: AccessRule };
    [member: string]: unknown;
  };
  clientDescription: {
    applicationName: string;
    applicationNameLocale: string;
    productUri: string;
    applicationUri: string;
  };
  serverTrustMode: string;
  pki: { folderPath: string; certificateFile: string; privateKeyFile: string };
  simulation: { port: number; allowRemote: boolean; speed: number };
  [member: string]: unknown;
}

export type ApplicationSettingsPatch = Omit<Partial<ApplicationSettings>, "layout"> & {
  layout?: Partial<ApplicationSettingsLayout>;
};

// What this module needs of the page's bridge client. Declared structurally so the module does
// not depend on the client's concrete class; `BridgeClient` satisfies it.
export interface SettingsBridge {
  sendOperations(
    operations: readonly { operation: string; [field: string]: unknown }[],
    timeoutMilliseconds?: number,
  ): Promise<readonly ({ serviceResult: number; result?: unknown } | undefined)[]>;
  sendCommand(
    command: string,
    params: Record<string, unknown>,
    timeoutMilliseconds?: number,
  ): Promise<{ statusCode: number }>;
  subscribeNotifications(listener: (notification: { type: string }) => void): () => void;
}

export const invalidSettingsMessage = "Invalid application settings";
export const loadFailedMessage =
  "Could not load application settings; existing files were preserved";
export const saveFailedMessage = "Could not save application settings";

const legacyAppearanceKey = "xq-torvan.appearance";
const legacyHistoryLimitKey = "xq-torvan.history-limit";
const defaultHistoryLimit = 5;

export function defaultClientApplicationDescription(): ApplicationSettings["clientDescription"] {
  return {
    applicationName: "xq\\Torvan Client",
    applicationNameLocale: "en",
    productUri: "https://www.xq-automation.com/xq-torvan",
    applicationUri: "urn:xq-automation:xq-torvan:client",
  };
}

export function defaultApplicationSettings(): ApplicationSettings {
  return {
    schemaVersion: 1,
    welcomeCompleted: false,
    checkForUpdatesOnStartup: true,
    appearance: "system",
    historyLimit: defaultHistoryLimit,
    layout: { treeWidth: 280, mcpSettingsRatio: 60 },
    mcp: {
      port: 8765,
      allowRemote: false,
      requireToken: false,
      access: {
        read: { mode: "everywhere", nodes: [] },
        write: { mode: "deny", nodes: [] },
        methods: { mode: "deny", nodes: [] },
      },
    },
    clientDescription: defaultClientApplicationDescription(),
    serverTrustMode: "pkiFolder",
    pki: { folderPath: "", certificateFile: "", privateKeyFile: "" },
    simulation: { port: 4840, allowRemote: false, speed: 1 },
  };
}

let current: ApplicationSettings = defaultApplicationSettings();
let changeCounter = 0;
let pendingSave: Promise<unknown> = Promise.resolve();
let savesInFlight = 0;
const listeners = new Set<() => void>();

export function isAppearancePreference(value: unknown): value is AppearancePreference {
  return typeof value === "string" && (appearanceOptions as readonly string[]).includes(value);
}

export function isHistoryLimit(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= 20;
}

// Page storage keeps texts; older versions wrote the number as typed, spaces and all.
export function historyLimitFromText(text: string | null | undefined): number {
  if (typeof text !== "string" || text.trim() === "") return defaultHistoryLimit;
  const value = Number(text.trim());
  return isHistoryLimit(value) ? value : defaultHistoryLimit;
}

export function resolveAppearance(
  preference: AppearancePreference | string,
  systemPrefersDark: boolean,
): EffectiveAppearance | string {
  if (preference === "system") return systemPrefersDark ? "dark" : "light";
  return preference;
}

export function applicationSettings(): ApplicationSettings {
  return current;
}

export function subscribeApplicationSettings(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null;
}

// The object itself becomes the current settings, unless it holds what they hold already:
// views compare records by identity.
export function acceptApplicationSettings(settings: unknown): void {
  const candidate = settings as Partial<ApplicationSettings> | null;
  if (
    typeof candidate !== "object" ||
    candidate === null ||
    Array.isArray(candidate) ||
    candidate.schemaVersion !== 1 ||
    !isAppearancePreference(candidate.appearance) ||
    !isHistoryLimit(candidate.historyLimit) ||
    !isPresent(candidate.layout) ||
    !isPresent(candidate.mcp)
  ) {
    throw new Error(invalidSettingsMessage);
  }
  changeCounter += 1;
  // The native side publishes its settings after every client configuration, that is on every
  // connect, nearly always unchanged: the same content keeps the record the views hold, so
  // none of them redraws while the connection's first step waits for the page.
  if (JSON.stringify(candidate) === JSON.stringify(current)) return;
  current = candidate as ApplicationSettings;
  for (const listener of [...listeners]) listener();
}

export function bindApplicationSettings(client: SettingsBridge): () => void {
  return client.subscribeNotifications((notification) => {
    if (notification.type !== "applicationSettings") return;
    acceptApplicationSettings((notification as { settings?: unknown }).settings);
  });
}

function readLegacySettings(): { appearance?: AppearancePreference; historyLimit?: number } {
  let storage: Storage;
  try {
    storage = window.localStorage;
    if (!storage) return {};
  } catch {
    return {};
  }
  const read = (key: string): string | null => {
    try {
      return storage.getItem(key);
    } catch {
      return null;
    }
  };
  const appearance = read(legacyAppearanceKey);
  return {
    appearance: isAppearancePreference(appearance) ? appearance : "system",
    historyLimit: historyLimitFromText(read(legacyHistoryLimitKey)),
  };
}

export async function loadApplicationSettings(
  client: SettingsBridge,
  withLegacy = false,
): Promise<void> {
  const operation: { operation: string; legacy?: object } = { operation: "GetApplicationSettings" };
  if (withLegacy) operation.legacy = readLegacySettings();
  const counter = changeCounter;
  const [answer] = await client.sendOperations([operation]);
  if (!answer || answer.serviceResult !== 0 || !("result" in answer)) {
    throw new Error(loadFailedMessage);
  }
  // A notification or save accepted while the read was under way is newer than this answer.
  if (changeCounter !== counter) return;
  acceptApplicationSettings(answer.result);
}

export function saveApplicationSettings(
  client: SettingsBridge,
  patch: ApplicationSettingsPatch,
): Promise<void> {
  const save = async () => {
    const counter = changeCounter;
    const answer = await client.sendCommand("setApplicationSettings", { settings: patch });
    if (!answer || answer.statusCode !== 0) throw new Error(saveFailedMessage);
    // The native side follows every save with a settings notification; once that is accepted
    // it is the whole truth and the patch has nothing left to add.
    if (changeCounter !== counter) return;
    const merged: ApplicationSettings = { ...current, ...(patch as Partial<ApplicationSettings>) };
    if (patch.layout !== undefined) merged.layout = { ...current.layout, ...patch.layout };
    acceptApplicationSettings(merged);
  };
  const result = pendingSave.then(save, save);
  savesInFlight += 1;
  pendingSave = result.catch(() => undefined).finally(() => (savesInFlight -= 1));
  return result;
}

/** Whether a save called so far has not settled yet (`flushApplicationSettings` would wait). */
export function applicationSettingsSaving(): boolean {
  return savesInFlight > 0;
}

/** Settles once every save called so far has settled; a failed save does not make it fail. */
export function flushApplicationSettings(): Promise<void> {
  return pendingSave.then(
    () => undefined,
    () => undefined,
  );
}

// A preview of the appearance for the views (the native side learns of it only on a save).
export function publishAppearance(appearance: AppearancePreference): void {
  if (appearance === current.appearance) return;
  current = { ...current, appearance };
  changeCounter += 1;
  for (const listener of [...listeners]) listener();
}
