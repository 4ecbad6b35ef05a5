import { createRoot } from "react-dom/client";
import { TorvanRoot } from "../app/TorvanRoot";

export function mountApplication(root: HTMLElement): void {
  createRoot(root).render(
    <TorvanRoot>
      <main className="xq-empty-pane" aria-label="Data Change" data-xq-workbench />
    </TorvanRoot>,
  );
}
