import { createRoot } from "react-dom/client";
import {
  applicationSettings,
  saveApplicationSettings,
  subscribeApplicationSettings,
} from "../settings/application-settings";
import { TorvanRoot } from "../app/TorvanRoot";
import { Workbench, type SettingsAccess } from "../workbench";
import { registerNodeIdPickers } from "../app/node-id-pickers";
import { prepareTorvanTheme } from "../shared/theme";

const settings: SettingsAccess = {
  current: applicationSettings,
  subscribe: subscribeApplicationSettings,
  save: (client, patch) => saveApplicationSettings(client, patch),
};

export function mountApplication(root: HTMLElement, firstStart = true): () => void {
  registerNodeIdPickers();
  const app = createRoot(root);
  app.render(
    <TorvanRoot>
      <Workbench firstStart={firstStart} settings={settings} />
    </TorvanRoot>,
  );
  return () => app.unmount();
}

export function prepareApplication(): void {
  prepareTorvanTheme();
}
