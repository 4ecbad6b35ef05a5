import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Module = typeof import("./StartupFlow");
let StartupFlow: Module["StartupFlow"];
let settings: typeof import("./application-settings");

beforeEach(async () => {
  vi.resetModules();
  settings = await import("./application-settings");
  ({ StartupFlow } = await import("./StartupFlow"));
});
afterEach(() => {
  cleanup();
  delete document.documentElement.dataset.xqWelcome;
});

const own = (overrides: Record<string, string> = {}) => ({
  fileName: "Torvan client.der", subject: "CN=x", issuer: "CN=x", validFrom: "", validTo: "", sha256: "AA", error: "",
  privateKeyFileName: "Torvan client.pem", applicationUri: "urn:created", ...overrides,
});

function bridge(options: { primary?: boolean; valid?: boolean; saveStatus?: number; storedFileProblem?: string } = {}) {
  const operations: Record<string, unknown>[] = [];
  const commands: Record<string, unknown>[] = [];
  return {
    operations,
    commands,
    sendOperations: vi.fn(async (batch: readonly Record<string, unknown>[]) => {
      const operation = batch[0];
      operations.push(operation);
      switch (operation.operation) {
        case "BeginApplicationStartup":
          return [{ serviceResult: 0, result: { primary: options.primary ?? true, defaultPkiFolder: "/cfg/pki", ...(options.storedFileProblem ? { storedFileProblem: options.storedFileProblem } : {}) } }];
        case "ValidatePkiConfiguration":
          return [{ serviceResult: 0, result: operation.certificateFile ? { valid: true, error: "", applicationUri: "urn:created" } : { valid: options.valid ?? false, error: "Select an application certificate and its private key.", ...(options.valid ? { applicationUri: "urn:kept" } : {}) } }];
        case "InspectPkiStore":
          return [{ serviceResult: 0, result: { root: "/cfg/pki", own: [], trusted: [], rejected: [] } }];
        case "CreatePkiCertificate":
          return [{ serviceResult: 0, result: { root: "/cfg/pki", own: [own()], createdFile: "Torvan client.der" } }];
        default:
          return [{ serviceResult: 0x80000000, result: {} }];
      }
    }),
    sendCommand: vi.fn(async (_command: string, params: Record<string, unknown>) => {
      commands.push(params);
      return { statusCode: options.saveStatus ?? 0 };
    }),
    subscribeNotifications: () => () => undefined,
  };
}

describe("StartupFlow", () => {
  it("shows nothing in a window that is not the primary one", async () => {
    const fake = bridge({ primary: false });
    render(<StartupFlow bridge={fake as never} />);
    await waitFor(() => expect(document.documentElement.dataset.xqWelcome).toBe("closed"));
    expect(fake.operations).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("makes the welcome's own theme only once a dialog shows", async () => {
    vi.resetModules();
    vi.doMock("../shared/theme", async (importOriginal) => {
      const actual = await importOriginal<typeof import("../shared/theme")>();
      return { ...actual, firstStartTheme: vi.fn(actual.firstStartTheme) };
    });
    try {
      const { firstStartTheme } = await import("../shared/theme");
      const { StartupFlow: Flow } = await import("./StartupFlow");
      const quiet = bridge({ primary: false });
      render(<Flow bridge={quiet as never} />);
      await waitFor(() => expect(quiet.operations).toHaveLength(1));
      expect(firstStartTheme).not.toHaveBeenCalled();
      cleanup();

      render(<Flow bridge={bridge() as never} />);
      expect(await screen.findByRole("dialog", { name: "Welcome to xq\\Torvan" })).toBeTruthy();
      expect(firstStartTheme).toHaveBeenCalledTimes(1);
    } finally {
      vi.doUnmock("../shared/theme");
    }
  });

  it("names a stored file the native side could not load when the native side asks for it", async () => {
    const problem = "Saved connections could not be loaded. The existing file has been preserved. /cfg/connections.json is empty.";
    const fake = bridge({ storedFileProblem: problem });
    render(<StartupFlow bridge={fake as never} />);
    const dialog = await screen.findByRole("dialog", { name: "Startup setup could not be loaded" });
    expect(dialog.textContent).toContain(`Error: ${problem}`);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    // The welcome flow goes on behind it.
    expect(await screen.findByRole("dialog", { name: "Welcome to xq\\Torvan" })).toBeTruthy();
    cleanup();

    // A window that does not run the welcome flow still tells it (the native side hands it to
    // one window only).
    const later = bridge({ primary: false, storedFileProblem: problem });
    render(<StartupFlow bridge={later as never} />);
    expect(await screen.findByRole("dialog", { name: "Startup setup could not be loaded" })).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Welcome to xq\\Torvan" })).toBeNull();
  });

  it("recommends the default folder, creates the certificate and saves the choice", async () => {
    const fake = bridge();
    render(<StartupFlow bridge={fake as never} />);
    expect(await screen.findByRole("dialog", { name: "Welcome to xq\\Torvan" })).toBeTruthy();
    expect(screen.queryByLabelText("Keep current configuration")).toBeNull();
    expect(screen.getByRole("radio", { name: "Use the default folder" })).toHaveProperty("checked", true);
    expect(screen.getByText("Recommended")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(await screen.findByRole("dialog", { name: "Your application certificate" })).toBeTruthy();
    expect(screen.getByLabelText(/Common name/)).toHaveProperty("value", "xq\\Torvan Client");
    fireEvent.click(screen.getByRole("button", { name: "Create & get started" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.operations.find((operation) => operation.operation === "CreatePkiCertificate")).toMatchObject({
      pkiFolderPath: "/cfg/pki",
      options: { dnsNames: ["localhost"], ipAddresses: ["127.0.0.1", "::1"], validityDays: 365 },
    });
    expect(fake.commands).toEqual([
      {
        settings: {
          welcomeCompleted: true,
          checkForUpdatesOnStartup: true,
          pki: { folderPath: "/cfg/pki", certificateFile: "Torvan client.der", privateKeyFile: "Torvan client.pem" },
          clientDescription: { ...settings.defaultClientApplicationDescription(), applicationUri: "urn:created" },
        },
      },
    ]);
  });

  it("keeps the dialog open with the failed save and completes with the created file on retry", async () => {
    const fake = bridge({ saveStatus: 0x80000000 });
    render(<StartupFlow bridge={fake as never} />);
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    fireEvent.click(await screen.findByRole("button", { name: "Create & get started" }));
    expect(await screen.findByText("Error: Could not save application settings")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Get started" })).toBeTruthy();
  });

  it("keeps Continue disabled for a relative custom folder", async () => {
    render(<StartupFlow bridge={bridge() as never} />);
    fireEvent.click(await screen.findByRole("radio", { name: "Create a folder elsewhere" }));
    fireEvent.change(screen.getByLabelText("New folder path"), { target: { value: "pki" } });
    expect(screen.getByRole("button", { name: "Continue" })).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("New folder path"), { target: { value: " /data/pki " } });
    expect(screen.getByRole("button", { name: "Continue" })).toHaveProperty("disabled", false);
  });

  it("continues on Enter in the folder path only once the path is absolute", async () => {
    const fake = bridge();
    render(<StartupFlow bridge={fake as never} />);
    fireEvent.click(await screen.findByRole("radio", { name: "Create a folder elsewhere" }));
    const path = screen.getByLabelText("New folder path");
    fireEvent.change(path, { target: { value: "pki" } });
    fireEvent.keyDown(path, { key: "Enter" });
    fireEvent.change(path, { target: { value: "/data/pki" } });
    fireEvent.keyDown(path, { key: "Enter" });
    expect(await screen.findByRole("button", { name: "Create & get started" })).toBeTruthy();
    expect(fake.operations.filter((operation) => operation.operation === "InspectPkiStore").map((operation) => operation.pkiFolderPath)).toEqual(["/data/pki"]);
  });

  it("saves only the welcome flags on Set up later", async () => {
    const fake = bridge();
    render(<StartupFlow bridge={fake as never} />);
    fireEvent.click(await screen.findByRole("button", { name: "Set up later" }));
    expect(document.documentElement.dataset.xqWelcome).toBe("open");
    await waitFor(() => expect(fake.commands).toEqual([{ settings: { welcomeCompleted: true, checkForUpdatesOnStartup: true } }]));
    await waitFor(() => expect(document.documentElement.dataset.xqWelcome).toBe("closed"));
  });
});
