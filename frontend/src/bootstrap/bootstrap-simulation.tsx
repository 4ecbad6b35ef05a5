import { useState } from "react";
import { createRoot } from "react-dom/client";
import { TorvanRoot } from "../app/TorvanRoot";
import { requireNativeBridge, useViewBridgeClient } from "../app/view-bridge";
import { applicationSettings } from "../settings";
import { documentVisible, subscribeDocumentVisibility } from "../shared/document-visibility";
import { SimulationController, SimulationWindow } from "../simulation";

// One controller per window and bridge client, started with the saved simulation settings.
function SimulationHost() {
  const [bridge] = useState(requireNativeBridge);
  const [controller, setController] = useState<SimulationController | null>(null);
  useViewBridgeClient(bridge, (client) => {
    const created = new SimulationController(client, applicationSettings().simulation);
    setController(created);
    created.setVisible(documentVisible());
    const stopWatching = subscribeDocumentVisibility((visible) => created.setVisible(visible));
    created.start();
    return () => {
      stopWatching();
      created.dispose();
      setController(null);
    };
  });
  return <SimulationWindow controller={controller} />;
}

export function mountApplication(root: HTMLElement): void {
  createRoot(root).render(
    <TorvanRoot>
      <SimulationHost />
    </TorvanRoot>,
  );
}
