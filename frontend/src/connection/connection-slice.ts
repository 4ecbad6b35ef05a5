// The part of the main window's state that the connection flow owns: the connection, the
// location field and its history, the saved profiles and what the server said about the
// connection. The window keeps it in its store; the flow reads and writes it through the
// access it is given, and nobody else writes it.
import type { ConnectionProfile } from "../settings";
import type { ConnectionSecurity } from "../shared/connection-security";
import type { LocationHistory } from "../shared/location";
import type { ConnectionActivity, ConnectionState } from "./connection-controller";

export interface ServerSilence {
  silentForMs: number;
  lastAnswerAt: string | null;
}

export interface ConnectionSlice {
  endpointUrl: string;
  locationUri: string;
  locationHistory: LocationHistory;
  connectionProfiles: readonly ConnectionProfile[];
  selectedConnectionProfileId: string;
  activeConnectionProfileId: string;
  connectionSecurity: ConnectionSecurity;
  connectionState: ConnectionState;
  connectionBusy: boolean;
  connectionActivity: ConnectionActivity | undefined;
  secureChannelInfo: Record<string, unknown> | undefined;
  sessionInfo: Record<string, unknown> | undefined;
  /** How long the connected server has not answered (0 while it answers) and when it last did. */
  serverSilence: ServerSilence;
  /** True while the reconnect policy retries a connection that was up. */
  connectionLost: boolean;
  /** While the reconnect policy retries: why the last attempt failed, as a sentence ("" when none did). */
  connectionRetryReason: string;
  simulationRunning: boolean;
}

export type ConnectionSliceUpdate = Partial<ConnectionSlice> | ((current: ConnectionSlice) => Partial<ConnectionSlice>);

/** How the flow reaches its slice of the window's state. */
export interface ConnectionSliceAccess {
  read(): ConnectionSlice;
  write(update: ConnectionSliceUpdate): void;
}
