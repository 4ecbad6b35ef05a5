// The rules of the settings pane that need no React: what counts as a valid description, when
// the pane is dirty and which partial settings an Apply sends.

import type { PkiSettings } from "../pki";
import {
  defaultClientApplicationDescription,
  isAppearancePreference,
  type ApplicationSettings,
  type ApplicationSettingsPatch,
} from "./application-settings";

export type ClientDescription = ApplicationSettings["clientDescription"];

export interface SettingsDraft {
  checkForUpdatesOnStartup: boolean;
  appearance: string;
  historyText: string;
  pki: PkiSettings;
  serverTrustMode: string;
  clientDescription: ClientDescription;
}

export const invalidHistoryMessage = "Enter a whole number from 1 to 20";
export const invalidDescriptionMessage = "Enter an application name and valid product/application URIs";
export const unusableCertificateMessage = "Select a usable application certificate and private key";

export function draftFromSettings(settings: Partial<ApplicationSettings>): SettingsDraft {
  return {
    checkForUpdatesOnStartup: settings.checkForUpdatesOnStartup ?? true,
    appearance: settings.appearance ?? "system",
    historyText: String(settings.historyLimit ?? 5),
    pki: { folderPath: "", certificateFile: "", privateKeyFile: "", ...settings.pki },
    serverTrustMode: settings.serverTrustMode ?? "pkiFolder",
    clientDescription: { ...(settings.clientDescription ?? defaultClientApplicationDescription()) },
  };
}

/**
 * The pane's edits and snapshot once the settings it shows were changed elsewhere (another
 * window, or the answer to its own Apply): each value the user has not edited takes the new
 * setting, so a later Apply does not write back what the pane showed before.
 */
export function followSettings(draft: SettingsDraft, applied: SettingsDraft, next: SettingsDraft): { draft: SettingsDraft; applied: SettingsDraft } {
  const followed: Record<string, unknown> = { ...draft };
  for (const key of Object.keys(next) as (keyof SettingsDraft)[]) {
    if (JSON.stringify(draft[key]) === JSON.stringify(applied[key])) followed[key] = next[key];
  }
  return { draft: followed as unknown as SettingsDraft, applied: next };
}

export function isDirty(draft: SettingsDraft, applied: SettingsDraft): boolean {
  return JSON.stringify(draft) !== JSON.stringify(applied);
}

/** A scheme (a letter, then letters, digits, "+", "." or "-"), a colon and no white space. */
export function isUriText(value: string): boolean {
  return /^[A-Za-z][A-Za-z0-9+.-]*:\S+$/.test(value);
}

export function historyLimitOf(text: string): number | undefined {
  if (!/^\s*\d+\s*$/.test(text)) return undefined;
  const value = Number(text);
  return value >= 1 && value <= 20 ? value : undefined;
}

// What the pane says under a field whose value cannot be applied; Apply stays off meanwhile.
export const fieldProblems = {
  historyLimit: "Enter a whole number from 1 to 20.",
  applicationName: "Enter an application name.",
  applicationNameLocale: "Use only letters, digits and hyphens, for example en-US.",
  uri: "Enter a URI: a scheme, a colon and no spaces, for example urn:example:client.",
};

export type DescriptionProblems = Partial<Record<keyof ClientDescription, string>>;

/** The sentence for each field of the description that cannot be applied as it stands. */
export function descriptionProblems(description: ClientDescription, certificateSelected: boolean): DescriptionProblems {
  const problems: DescriptionProblems = {};
  if (description.applicationName.trim() === "") problems.applicationName = fieldProblems.applicationName;
  if (!/^[A-Za-z0-9-]*$/.test(description.applicationNameLocale)) problems.applicationNameLocale = fieldProblems.applicationNameLocale;
  if (!isUriText(description.productUri)) problems.productUri = fieldProblems.uri;
  if (!certificateSelected && !isUriText(description.applicationUri)) problems.applicationUri = fieldProblems.uri;
  return problems;
}

export function isDescriptionValid(description: ClientDescription, certificateSelected: boolean): boolean {
  return Object.keys(descriptionProblems(description, certificateSelected)).length === 0;
}

function sameDescription(a: ClientDescription, b: ClientDescription): boolean {
  return (
    a.applicationName === b.applicationName &&
    a.applicationNameLocale === b.applicationNameLocale &&
    a.productUri === b.productUri &&
    a.applicationUri === b.applicationUri
  );
}

function samePki(a: PkiSettings, b: PkiSettings): boolean {
  return a.folderPath === b.folderPath && a.certificateFile === b.certificateFile && a.privateKeyFile === b.privateKeyFile;
}

export interface ApplyPlan {
  patch: ApplicationSettingsPatch;
  // Set when the certificate choice has to be confirmed by the store before it is saved.
  selectCertificate: boolean;
}

/** The partial settings of an Apply; throws the pane's sentences for invalid input. */
export function planApply(draft: SettingsDraft, applied: SettingsDraft): ApplyPlan {
  const historyLimit = historyLimitOf(draft.historyText);
  if (historyLimit === undefined) throw new Error(invalidHistoryMessage);
  const certificateSelected = draft.pki.certificateFile !== "";
  if (!isDescriptionValid(draft.clientDescription, certificateSelected)) throw new Error(invalidDescriptionMessage);
  const patch: ApplicationSettingsPatch = {
    checkForUpdatesOnStartup: draft.checkForUpdatesOnStartup,
    historyLimit,
  };
  if (isAppearancePreference(draft.appearance)) patch.appearance = draft.appearance;
  if (draft.serverTrustMode !== applied.serverTrustMode) patch.serverTrustMode = draft.serverTrustMode;
  const descriptionChanged = !sameDescription(draft.clientDescription, applied.clientDescription);
  if (descriptionChanged) patch.clientDescription = { ...draft.clientDescription };
  const selectCertificate = !samePki(draft.pki, applied.pki) || (descriptionChanged && certificateSelected);
  return { patch, selectCertificate };
}
