import { describe, expect, it } from "vitest";
import {
  canCreateCertificate,
  certificateOptions,
  defaultCertificateDraft,
  readTrustListing,
  sendPkiOperation,
  type PkiBridge,
} from "./pki";

const certificate = {
  fileName: "a.der",
  subject: "CN=a",
  issuer: "CN=a",
  validFrom: "2026-01-01",
  validTo: "2027-01-01",
  sha256: "AB",
  error: "",
  privateKeyFileName: "a.pem",
  applicationUri: "urn:a",
};

function answering(answer: unknown): PkiBridge & { sent: { operations: unknown; timeout?: number }[] } {
  const sent: { operations: unknown; timeout?: number }[] = [];
  return {
    sent,
    sendOperations: (operations, timeout) => {
      sent.push({ operations, timeout });
      return Promise.resolve([answer] as never);
    },
  };
}

describe("sendPkiOperation", () => {
  it.each([
    ["no answer", undefined, "Could not access the PKI folder"],
    ["a Bad answer with the store's text", { serviceResult: 0x80890000, result: { error: "PKI: denied: /x" } }, "PKI: denied: /x"],
    ["a Bad answer without text", { serviceResult: 0x80890000, result: {} }, "Could not access the PKI folder"],
    ["a listing without root", { serviceResult: 0, result: { own: [] } }, "Invalid PKI response"],
    ["an array", { serviceResult: 0, result: [] }, "Invalid PKI response"],
    ["an own entry missing a member", { serviceResult: 0, result: { root: "/p", own: [{ ...certificate, sha256: 1 }] } }, "Invalid PKI response"],
  ])("refuses %s", async (_case, answer, message) => {
    await expect(sendPkiOperation(answering(answer), { operation: "ChoosePkiFolder" })).rejects.toThrow(message);
  });

  it("sends with five minutes to spare and passes a listing or a cancelled choice on", async () => {
    const listing = { root: "/p", own: [certificate], trusted: [], createdFile: "a.der" };
    const bridge = answering({ serviceResult: 0, result: listing });
    await expect(sendPkiOperation(bridge, { operation: "InspectPkiStore", pkiFolderPath: "" })).resolves.toEqual(listing);
    expect(bridge.sent[0]).toEqual({ operations: [{ operation: "InspectPkiStore", pkiFolderPath: "" }], timeout: 300000 });
    await expect(
      sendPkiOperation(answering({ serviceResult: 0, result: { cancelled: true } }), { operation: "ChoosePkiFolder" }),
    ).resolves.toEqual({ root: "", own: [], cancelled: true });
  });
});

describe("readTrustListing", () => {
  const trust = { ...certificate };
  it.each([
    ["no rejected list", { root: "/p" }, "Invalid PKI response"],
    ["an array", [], "Invalid PKI response"],
    ["a rejected entry with a number", { root: "/p", rejected: [{ ...trust, error: 0 }] }, "Invalid certificate response"],
    ["a trusted entry that is null", { root: "/p", rejected: [], trusted: [null] }, "Invalid certificate response"],
  ])("refuses %s", (_case, result, message) => {
    expect(() => readTrustListing(result)).toThrow(message);
  });

  it("counts a missing trusted list as empty", () => {
    expect(readTrustListing({ root: "/p", rejected: [trust], trusted: "x" })).toMatchObject({
      root: "/p",
      trusted: [],
      rejected: [{ fileName: "a.der", sha256: "AB" }],
    });
  });
});

describe("certificate drafts", () => {
  it.each([
    ["the initial texts", {}, true],
    ["validity 0", { validityDays: "0" }, false],
    ["validity 3651", { validityDays: "3651" }, false],
    ["validity 2.5", { validityDays: "2.5" }, false],
    ["validity 3650", { validityDays: "3650" }, true],
    ["a URI without a colon", { applicationUri: "urn-x" }, false],
    ["a blank common name", { commonName: "  " }, false],
    ["a blank name", { name: " " }, false],
    ["an empty organization", { organization: "" }, true],
  ])("%s can be created: %s", (_case, change, expected) => {
    expect(canCreateCertificate({ ...defaultCertificateDraft, ...change })).toBe(expected);
  });

  it("sends the initial lists and drops blank parts", () => {
    expect(certificateOptions(defaultCertificateDraft)).toEqual({
      name: "Torvan client",
      commonName: "xq\\Torvan Client",
      organization: "xq Automation GmbH",
      applicationUri: "urn:xq-automation:xq-torvan:client",
      validityDays: 365,
      dnsNames: ["localhost"],
      ipAddresses: ["127.0.0.1", "::1"],
    });
    expect(certificateOptions({ ...defaultCertificateDraft, dnsNames: " a , ,b,, ", ipAddresses: " , ," })).toMatchObject({
      dnsNames: ["a", "b"],
      ipAddresses: [],
    });
  });
});
