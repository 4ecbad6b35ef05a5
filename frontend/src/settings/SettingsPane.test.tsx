import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultApplicationSettings } from "./application-settings";
import { SettingsPane } from "./SettingsPane";

afterEach(cleanup);

const certificate = (overrides: Record<string, string> = {}) => ({
  fileName: "client.der",
  subject: "CN=xq\\Torvan Client",
  issuer: "CN=xq\\Torvan Client",
  validFrom: "2026-01-01",
  validTo: "2027-01-01",
  sha256: "AA11",
  error: "",
  privateKeyFileName: "client.pem",
  applicationUri: "urn:cert",
  ...overrides,
});

function pkiBridge(rejected = [certificate({ fileName: "server.der", subject: "CN=server", sha256: "BB22" })]) {
  const operations: Record<string, unknown>[] = [];
  const listing = (trusted: unknown[]) => ({ root: "/home/u/.config/xqTorvan/pki", own: [certificate()], trusted, rejected });
  let trusted: unknown[] = [];
  const bridge = {
    sendOperations: vi.fn(async (batch: readonly Record<string, unknown>[]) => {
      const operation = batch[0];
      operations.push(operation);
      if (operation.operation === "TrustPkiCertificate") trusted = [rejected[0]];
      return [{ serviceResult: 0, result: listing(trusted) }];
    }),
    sendCommand: vi.fn(async () => ({ statusCode: 0 })),
    subscribeNotifications: () => () => undefined,
  };
  return { bridge, operations };
}

describe("SettingsPane", () => {
  it("fills the PKI folder with the listed root and trusts a rejected certificate in one step", async () => {
    const { bridge, operations } = pkiBridge();
    render(<SettingsPane bridge={bridge as never} settings={defaultApplicationSettings()} />);
    const pane = screen.getByRole("region", { name: "Settings" });
    expect(within(pane).getByRole("region", { name: "PKI and application identity" })).toBeTruthy();
    await waitFor(() => expect(screen.getByLabelText("PKI folder")).toHaveProperty("value", "/home/u/.config/xqTorvan/pki"));
    expect(screen.getByLabelText("PKI folder")).toHaveProperty("disabled", false);
    expect(screen.queryByText("Rejected certificates")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Reload PKI folder" }));
    const trust = await screen.findByRole("button", { name: "Trust certificate" });
    fireEvent.click(trust);
    expect(await screen.findByText("Certificate trusted. Reconnect to apply the updated trust list.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Trust certificate" })).toBeNull();
    expect(operations.at(-1)).toEqual({ operation: "TrustPkiCertificate", pkiFolderPath: "", sha256: "BB22" });
  });

  it("offers no trust for a rejected file that is no certificate, which has no fingerprint to trust", async () => {
    const broken = certificate({ fileName: "a-broken.der", subject: "", issuer: "", validFrom: "", validTo: "", sha256: "",
      error: "Invalid certificate; expected one DER or PEM certificate", privateKeyFileName: "", applicationUri: "" });
    const { bridge } = pkiBridge([certificate({ fileName: "server.der", subject: "CN=server", sha256: "BB22" }), broken]);
    render(<SettingsPane bridge={bridge as never} settings={defaultApplicationSettings()} />);
    fireEvent.click(await screen.findByRole("button", { name: "Reload PKI folder" }));
    expect(await screen.findByText("Invalid certificate; expected one DER or PEM certificate")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Trust certificate" })).toHaveLength(1);
  });

  it("shows the self-certificate gone after Reload PKI folder once the folder lost it", async () => {
    let own = [certificate()];
    const bridge = {
      sendOperations: vi.fn(async () => [{ serviceResult: 0, result: { root: "/home/u/pki", own, trusted: [], rejected: [] } }]),
      sendCommand: vi.fn(async () => ({ statusCode: 0 })),
      subscribeNotifications: () => () => undefined,
    };
    const settings = { ...defaultApplicationSettings(), pki: { folderPath: "", certificateFile: "client.der", privateKeyFile: "client.pem" } };
    render(<SettingsPane bridge={bridge as never} settings={settings} />);
    const details = await screen.findByRole("region", { name: "Certificate details" });
    expect(within(details).getByText("SHA-256: AA11")).toBeTruthy();

    own = [];
    fireEvent.click(screen.getByRole("button", { name: "Reload PKI folder" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Certificate details" })).toBeNull());
    expect(screen.getByRole("combobox", { name: "Self-certificate" }).textContent).toBe("client.der (unavailable)");
  });

  it("tells at once that this build checks for no updates and offers no check", async () => {
    const { bridge } = pkiBridge();
    render(<SettingsPane bridge={bridge as never} settings={defaultApplicationSettings()} />);
    const updates = screen.getByRole("region", { name: "Updates" });
    expect(within(updates).getByText("Update checks are unavailable in this build.")).toBeTruthy();
    expect(within(updates).getByRole("button", { name: "Check now" })).toHaveProperty("disabled", true);
    const onStartup = within(updates).getByRole("checkbox", { name: "Check for updates on every startup" });
    expect(onStartup).toHaveProperty("disabled", true);
    expect(onStartup).toHaveProperty("checked", false);
  });

  it("applies an appearance change alone, without a PKI request, and shows Saved", async () => {
    const { bridge, operations } = pkiBridge();
    const onApply = vi.fn(async () => undefined);
    render(<SettingsPane bridge={bridge as never} settings={defaultApplicationSettings()} onApply={onApply} />);
    const apply = screen.getByRole("button", { name: "Apply" });
    expect(apply).toHaveProperty("disabled", true);
    await waitFor(() => expect(operations).toHaveLength(1));
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    expect(screen.getByText("Unsaved changes")).toBeTruthy();
    fireEvent.click(apply);
    await screen.findByText("Saved");
    expect(onApply).toHaveBeenCalledWith({ checkForUpdatesOnStartup: true, appearance: "dark", historyLimit: 5 });
    expect(operations.map((operation) => operation.operation)).toEqual(["InspectPkiStore"]);
  });

  it("reports a failed save in the footer as an alert and keeps the edits", async () => {
    const { bridge } = pkiBridge();
    const onApply = vi.fn(async () => {
      throw new Error("Could not save application settings");
    });
    render(<SettingsPane bridge={bridge as never} settings={defaultApplicationSettings()} onApply={onApply} />);
    fireEvent.change(screen.getByLabelText("Connection history"), { target: { value: "7" } });
    await waitFor(() => expect(screen.getByRole("button", { name: "Apply" })).toHaveProperty("disabled", false));
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    const footer = screen.getByRole("group", { name: "Settings actions" });
    expect((await within(footer).findByRole("alert")).textContent).toBe("Error: Could not save application settings");
    expect(screen.getByLabelText("Connection history")).toHaveProperty("value", "7");
  });

  it("follows settings changed elsewhere while open, keeps its own edits and does not write the old ones back", async () => {
    const { bridge } = pkiBridge();
    const onApply = vi.fn(async () => undefined);
    const initial = defaultApplicationSettings();
    const { rerender } = render(<SettingsPane bridge={bridge as never} settings={initial} onApply={onApply} />);
    fireEvent.change(screen.getByLabelText("Connection history"), { target: { value: "7" } });
    // Another window chose the dark appearance and a history of 9.
    rerender(<SettingsPane bridge={bridge as never} settings={{ ...initial, appearance: "dark", historyLimit: 9 }} onApply={onApply} />);
    await waitFor(() => expect(screen.getByRole("radio", { name: "Dark" })).toHaveProperty("checked", true));
    expect(screen.getByLabelText("Connection history")).toHaveProperty("value", "7");
    const apply = screen.getByRole("button", { name: "Apply" });
    await waitFor(() => expect(apply).toHaveProperty("disabled", false));
    fireEvent.click(apply);
    await screen.findByText("Saved");
    expect(onApply).toHaveBeenCalledWith({ checkForUpdatesOnStartup: true, appearance: "dark", historyLimit: 7 });
  });

  // Apply stays off while a value cannot be saved; the field says why in a sentence.
  it.each([
    ["Connection history", "25", "Enter a whole number from 1 to 20.", "7"],
    ["Connection history", "2.5", "Enter a whole number from 1 to 20.", "7"],
    ["Application name", "   ", "Enter an application name.", "Bench client"],
    ["Application name locale", "en_US", "Use only letters, digits and hyphens, for example en-US.", "en-US"],
    ["Product URI", "no uri here", "Enter a URI: a scheme, a colon and no spaces, for example urn:example:client.", "urn:example:product"],
    ["Application URI", "client", "Enter a URI: a scheme, a colon and no spaces, for example urn:example:client.", "urn:example:client"],
  ])("says why %s %j cannot be applied", async (label, bad, sentence, good) => {
    const { bridge } = pkiBridge();
    render(<SettingsPane bridge={bridge as never} settings={defaultApplicationSettings()} />);
    const field = screen.getByLabelText(label);
    const apply = screen.getByRole("button", { name: "Apply" });
    fireEvent.change(field, { target: { value: bad } });
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(field.getAttribute("aria-describedby") ?? "")?.textContent).toBe(sentence);
    expect(apply).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: good } });
    expect(field.getAttribute("aria-invalid")).toBe("false");
    expect(screen.queryByText(sentence)).toBeNull();
    await waitFor(() => expect(apply).toHaveProperty("disabled", false));
  });

  it("uses the common name with the backslash in the create dialog", async () => {
    const { bridge } = pkiBridge();
    render(<SettingsPane bridge={bridge as never} settings={defaultApplicationSettings()} />);
    const create = await screen.findByRole("button", { name: "Create certificate…" });
    // The button waits for the certificate list; a click before that does nothing.
    await waitFor(() => expect(create).toHaveProperty("disabled", false));
    fireEvent.click(create);
    const dialog = await screen.findByRole("dialog", { name: "Create self-signed certificate" });
    expect(within(dialog).getByLabelText("Common name")).toHaveProperty("value", "xq\\Torvan Client");
    fireEvent.change(within(dialog).getByLabelText("Validity (days)"), { target: { value: "3651" } });
    expect(within(dialog).getByRole("button", { name: "Create and select" })).toHaveProperty("disabled", true);
  });
});
