import { describe, expect, it } from "vitest";
import { defaultApplicationSettings } from "./application-settings";
import { draftFromSettings, isDescriptionValid, isUriText, planApply } from "./settings-pane-model";

const applied = draftFromSettings(defaultApplicationSettings());

describe("description rules", () => {
  it.each([
    ["urn:a:b", true],
    ["https://x", true],
    ["1urn:a", false],
    ["urn:", false],
    ["urn:a b", false],
    ["no-colon", false],
  ])("%j is a URI text: %s", (text, expected) => {
    expect(isUriText(text)).toBe(expected);
  });

  it.each([
    ["the defaults", {}, false, true],
    ["a blank name", { applicationName: "  " }, false, false],
    ["a locale with an underscore", { applicationNameLocale: "en_US" }, false, false],
    ["an empty locale", { applicationNameLocale: "" }, false, true],
    ["an invalid application URI", { applicationUri: "x" }, false, false],
    ["an invalid application URI under a certificate", { applicationUri: "x" }, true, true],
  ])("%s is valid: %s", (_case, change, certificate, expected) => {
    expect(isDescriptionValid({ ...applied.clientDescription, ...change }, certificate)).toBe(expected);
  });
});

describe("planApply", () => {
  it("sends the three general members for an appearance change and asks the store nothing", () => {
    expect(planApply({ ...applied, appearance: "dark" }, applied)).toEqual({
      patch: { checkForUpdatesOnStartup: true, appearance: "dark", historyLimit: 5 },
      selectCertificate: false,
    });
  });

  it.each([
    ["a changed trust mode", { serverTrustMode: "acceptAll" }, { serverTrustMode: "acceptAll" }, false],
    ["a changed folder", { pki: { ...applied.pki, folderPath: "/p" } }, {}, true],
    [
      "a changed description with a certificate selected",
      { pki: { ...applied.pki, certificateFile: "a.der" }, clientDescription: { ...applied.clientDescription, applicationName: "N" } },
      { clientDescription: { ...applied.clientDescription, applicationName: "N" } },
      true,
    ],
  ])("includes what changed: %s", (_case, change, included, select) => {
    const plan = planApply({ ...applied, ...change }, applied);
    expect(plan.patch).toMatchObject(included);
    expect(plan.selectCertificate).toBe(select);
  });

  it.each([
    [{ historyText: "0" }, "Enter a whole number from 1 to 20"],
    [{ historyText: "2.5" }, "Enter a whole number from 1 to 20"],
    [{ clientDescription: { ...applied.clientDescription, productUri: "bad" } }, "Enter an application name and valid product/application URIs"],
  ])("refuses %j", (change, message) => {
    expect(() => planApply({ ...applied, ...change }, applied)).toThrow(message);
  });
});
