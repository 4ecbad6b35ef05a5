export { SimulationWindow } from "./SimulationWindow";
export { SimulationController } from "./simulation-controller";
