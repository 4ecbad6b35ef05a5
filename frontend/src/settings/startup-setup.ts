// The first-start set-up's talk with the native side: whether this window runs it, whether the
// saved certificate choice still holds, and the rules of its forms.

import type { PkiBridge, PkiCertificate, PkiListing } from "../pki";
import { isUsableCertificate } from "../pki";

export const startupReadFailedMessage = "Could not read startup configuration";
export const invalidStartupMessage = "Invalid startup response";
export const invalidSecurityMessage = "Invalid security response";
export const newCertificateUnusableMessage = "The new certificate could not be selected.";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export async function sendStartupOperation(
  bridge: PkiBridge,
  operation: { operation: string; [field: string]: unknown },
): Promise<Record<string, unknown>> {
  const [answer] = await bridge.sendOperations([operation]);
  const result = answer?.result;
  if (!answer || answer.serviceResult !== 0 || !isObject(result)) {
    throw new Error(isObject(result) && typeof result.error === "string" ? result.error : startupReadFailedMessage);
  }
  return result;
}

export interface ApplicationStartup {
  primary: boolean;
  defaultPkiFolder: string;
  // A stored file the native side could not load (its path, fault and what this run does
  // without it); told once, by the first window that starts.
  storedFileProblem?: string;
}

export async function beginApplicationStartup(bridge: PkiBridge): Promise<ApplicationStartup> {
  const result = await sendStartupOperation(bridge, { operation: "BeginApplicationStartup" });
  if (typeof result.primary !== "boolean" || typeof result.defaultPkiFolder !== "string") throw new Error(invalidStartupMessage);
  const answer: ApplicationStartup = { primary: result.primary, defaultPkiFolder: result.defaultPkiFolder };
  if (typeof result.storedFileProblem === "string" && result.storedFileProblem !== "") {
    answer.storedFileProblem = result.storedFileProblem;
  }
  return answer;
}

export async function validatePkiConfiguration(
  bridge: PkiBridge,
  pki: { folderPath: string; certificateFile: string; privateKeyFile: string },
): Promise<{ valid: boolean; error: string; applicationUri: string }> {
  const result = await sendStartupOperation(bridge, {
    operation: "ValidatePkiConfiguration",
    pkiFolderPath: pki.folderPath,
    certificateFile: pki.certificateFile,
    privateKeyFile: pki.privateKeyFile,
  });
  if (typeof result.valid !== "boolean" || typeof result.error !== "string" || (result.valid && typeof result.applicationUri !== "string")) {
    throw new Error(invalidSecurityMessage);
  }
  return { valid: result.valid, error: result.error, applicationUri: result.valid ? (result.applicationUri as string) : "" };
}

/** "/x", "C:\x", "C:/x" or "\\server\share": what the native side can create a folder at. */
export function isAbsoluteFolderPath(text: string): boolean {
  return /^(\/|[A-Za-z]:[\\/]|\\\\)/.test(text.trim());
}

export function usableCertificates(listing: PkiListing): PkiCertificate[] {
  return listing.own.filter(isUsableCertificate);
}

/** The entry a creation answer names, or the sentence why it cannot be used. */
export function createdCertificate(listing: PkiListing): PkiCertificate {
  const created = listing.own.find((entry) => entry.fileName === listing.createdFile);
  if (!created || created.error || !created.privateKeyFileName) {
    throw new Error(created?.error || newCertificateUnusableMessage);
  }
  return created;
}
