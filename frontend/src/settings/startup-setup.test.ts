import { describe, expect, it } from "vitest";
import type { PkiBridge, PkiListing } from "../pki";
import { beginApplicationStartup, createdCertificate, isAbsoluteFolderPath, validatePkiConfiguration } from "./startup-setup";

function answering(answer: unknown): PkiBridge {
  return { sendOperations: () => Promise.resolve((answer === undefined ? [] : [answer]) as never) };
}

describe("start-up requests", () => {
  it.each([
    ["no answer", undefined, "Could not read startup configuration"],
    ["the settings could not be loaded", { serviceResult: 0x803b0000, result: { error: "Settings could not be loaded. The existing file has been preserved." } }, "Settings could not be loaded. The existing file has been preserved."],
    ["a result that is not an object", { serviceResult: 0, result: [] }, "Could not read startup configuration"],
    ["primary as text", { serviceResult: 0, result: { primary: "yes", defaultPkiFolder: "/p" } }, "Invalid startup response"],
  ])("begin fails on %s", async (_case, answer, message) => {
    await expect(beginApplicationStartup(answering(answer))).rejects.toThrow(message);
  });

  it.each([
    ["valid without URI", { valid: true, error: "" }, "Invalid security response"],
    ["no error text", { valid: false }, "Invalid security response"],
  ])("validation refuses %s", async (_case, result, message) => {
    await expect(validatePkiConfiguration(answering({ serviceResult: 0, result }), { folderPath: "", certificateFile: "", privateKeyFile: "" })).rejects.toThrow(message);
  });
});

describe("form rules", () => {
  it.each([
    ["/home/u/pki", true],
    ["  /home/u/pki  ", true],
    ["C:\\pki", true],
    ["c:/pki", true],
    ["\\\\server\\share", true],
    ["pki", false],
    ["./pki", false],
    ["C:pki", false],
  ])("%j is an absolute folder path: %s", (path, expected) => {
    expect(isAbsoluteFolderPath(path)).toBe(expected);
  });

  const entry = (overrides: Record<string, string>) => ({
    fileName: "n.der", subject: "", issuer: "", validFrom: "", validTo: "", sha256: "", error: "", privateKeyFileName: "n.pem", applicationUri: "urn:n", ...overrides,
  });
  it.each([
    ["no entry for the created file", { root: "/p", own: [entry({ fileName: "other.der" })], createdFile: "n.der" }, "The new certificate could not be selected."],
    ["an entry with an error", { root: "/p", own: [entry({ error: "Key mismatch" })], createdFile: "n.der" }, "Key mismatch"],
    ["an entry without key", { root: "/p", own: [entry({ privateKeyFileName: "" })], createdFile: "n.der" }, "The new certificate could not be selected."],
  ])("refuses a creation with %s", (_case, listing, message) => {
    expect(() => createdCertificate(listing as PkiListing)).toThrow(message);
  });
});
