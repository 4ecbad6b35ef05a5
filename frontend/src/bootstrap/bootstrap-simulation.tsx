import { createRoot } from "react-dom/client";
import { TorvanRoot } from "../app/TorvanRoot";
import { SimulationWindow } from "../simulation";

export function mountApplication(root: HTMLElement): void {
  createRoot(root).render(
    <TorvanRoot>
      <SimulationWindow />
    </TorvanRoot>,
  );
}
