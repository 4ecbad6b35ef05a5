export { SimulationWindow } from "./SimulationWindow";
