// How the web panes talk to the certificate store: one PKI operation per request, its answer
// checked before any pane reads it. Key generation can take long, hence the long time-out.
//
//   const listing = await sendPkiOperation(client, { operation: "InspectPkiStore", pkiFolderPath: "" });
//   if (!listing.cancelled) show(listing.own);

export const pkiTimeoutMilliseconds = 300000;
export const pkiAccessFailedMessage = "Could not access the PKI folder";
export const invalidPkiResponseMessage = "Invalid PKI response";
export const invalidCertificateResponseMessage = "Invalid certificate response";

export interface PkiCertificate {
  fileName: string;
  subject: string;
  issuer: string;
  validFrom: string;
  validTo: string;
  sha256: string;
  error: string;
  privateKeyFileName: string;
  applicationUri: string;
}

export interface PkiListing {
  root: string;
  own: PkiCertificate[];
  trusted?: unknown;
  rejected?: unknown;
  createdFile?: unknown;
  selectedFile?: unknown;
  cancelled?: boolean;
  [member: string]: unknown;
}

export interface PkiSettings {
  folderPath: string;
  certificateFile: string;
  privateKeyFile: string;
}

export interface PkiBridge {
  sendOperations(
    operations: readonly { operation: string; [field: string]: unknown }[],
    timeoutMilliseconds?: number,
  ): Promise<readonly ({ serviceResult: number; result?: unknown } | undefined)[]>;
}

const certificateMembers = [
  "fileName",
  "subject",
  "issuer",
  "validFrom",
  "validTo",
  "sha256",
  "error",
  "privateKeyFileName",
  "applicationUri",
] as const;

export function defaultPkiSettings(): PkiSettings {
  return { folderPath: "", certificateFile: "", privateKeyFile: "" };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The failure of a PKI answer: the store's own text when it sent one. */
export function pkiFailure(result: unknown): Error {
  if (isObject(result) && typeof result.error === "string") return new Error(result.error);
  return new Error(pkiAccessFailedMessage);
}

function isCertificate(value: unknown, members: readonly string[]): boolean {
  return isObject(value) && members.every((member) => typeof value[member] === "string");
}

export async function sendPkiOperation(
  bridge: PkiBridge,
  request: { operation: string; [field: string]: unknown },
): Promise<PkiListing> {
  const [answer] = await bridge.sendOperations([request], pkiTimeoutMilliseconds);
  if (!answer || answer.serviceResult !== 0) throw pkiFailure(answer?.result);
  const result = answer.result;
  if (isObject(result) && result.cancelled === true) return { root: "", own: [], cancelled: true };
  return readPkiListing(result);
}

/** The listing of a store's answer, its own certificates checked. */
export function readPkiListing(result: unknown): PkiListing {
  if (
    !isObject(result) ||
    typeof result.root !== "string" ||
    !Array.isArray(result.own) ||
    !result.own.every((entry) => isCertificate(entry, certificateMembers))
  ) {
    throw new Error(invalidPkiResponseMessage);
  }
  return result as PkiListing;
}

export interface TrustCertificate {
  fileName: string;
  subject: string;
  issuer: string;
  validFrom: string;
  validTo: string;
  sha256: string;
  error: string;
}

export interface TrustListing {
  root: string;
  trusted: TrustCertificate[];
  rejected: TrustCertificate[];
}

const trustMembers = ["fileName", "subject", "issuer", "validFrom", "validTo", "sha256", "error"] as const;

function trustEntries(list: unknown[]): TrustCertificate[] {
  return list.map((entry) => {
    if (!isCertificate(entry, trustMembers)) throw new Error(invalidCertificateResponseMessage);
    const record = entry as Record<string, string>;
    return Object.fromEntries(trustMembers.map((member) => [member, record[member]])) as unknown as TrustCertificate;
  });
}

export function readTrustListing(result: unknown): TrustListing {
  if (!isObject(result) || typeof result.root !== "string" || !Array.isArray(result.rejected)) {
    throw new Error(invalidPkiResponseMessage);
  }
  return {
    root: result.root,
    trusted: Array.isArray(result.trusted) ? trustEntries(result.trusted) : [],
    rejected: trustEntries(result.rejected),
  };
}

/** An own certificate the application can present: no error, a key and an application URI. */
export function isUsableCertificate(entry: PkiCertificate): boolean {
  return entry.error === "" && entry.privateKeyFileName !== "" && entry.applicationUri !== "";
}

/** "a, b,,c " → ["a", "b", "c"]: the comma lists of the certificate forms. */
export function splitCommaList(text: string): string[] {
  return text
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part !== "");
}

export interface CertificateDraft {
  name: string;
  commonName: string;
  organization: string;
  applicationUri: string;
  validityDays: string;
  dnsNames: string;
  ipAddresses: string;
}

export const defaultCertificateDraft: Readonly<CertificateDraft> = Object.freeze({
  name: "Torvan client",
  commonName: "xq\\Torvan Client",
  organization: "xq Automation GmbH",
  applicationUri: "urn:xq-automation:xq-torvan:client",
  validityDays: "365",
  dnsNames: "localhost",
  ipAddresses: "127.0.0.1, ::1",
});

export function isValidityDays(text: string): boolean {
  if (!/^\s*\d+\s*$/.test(text)) return false;
  const days = Number(text);
  return days >= 1 && days <= 3650;
}

export function canCreateCertificate(draft: CertificateDraft): boolean {
  return (
    draft.name.trim() !== "" &&
    draft.commonName.trim() !== "" &&
    draft.applicationUri.includes(":") &&
    isValidityDays(draft.validityDays)
  );
}

/** The "options" of CreatePkiCertificate: texts as typed, lists split at commas. */
export function certificateOptions(draft: CertificateDraft): Record<string, unknown> {
  return {
    name: draft.name,
    commonName: draft.commonName,
    organization: draft.organization,
    applicationUri: draft.applicationUri,
    validityDays: Number(draft.validityDays),
    dnsNames: splitCommaList(draft.dnsNames),
    ipAddresses: splitCommaList(draft.ipAddresses),
  };
}
