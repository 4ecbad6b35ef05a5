// The main window's dialogs: the connection dialog with the profile actions it offers, and the
// node dialogs (add and delete nodes and references, call a method) opened from the tree and
// the panes.
import { memo, useDeferredValue, useMemo, type ReactNode } from "react";
import type { BridgeClient } from "../bridge/client";
import { reportOperationError, showOperationFeedback } from "../shared/operation-feedback";
import { formatStatusCodeNumber } from "../shared/status-code";
import type { ConnectionFlow, DialogRequest } from "../connection";
import {
  ConnectionSettingsDialog,
  AddNodeDialog,
  AddReferenceDialog,
  DeleteNodeDialog,
  DeleteReferenceDialog,
  MethodCallDialog,
} from "./feature-panes";
import type { WorkbenchServices } from "./workbench-services";
import { ConnectedLookWarmUp } from "./ConnectedLookWarmUp";
import type { WorkbenchState } from "./workbench-state";
import type { NodeDialog } from "./workbench-requests";

interface ConnectionDialogHostProps {
  dialog: DialogRequest;
  flow: ConnectionFlow;
  client: BridgeClient;
  services: WorkbenchServices;
  profiles: readonly WorkbenchState["connectionProfiles"][number][];
  connected: boolean;
  pending: boolean;
  retryReason: string;
  onSaved: () => void;
}

// The connection dialog redraws when what it shows changes, not for every write the
// connection it starts brings.
export const ConnectionDialogHost = memo(function ConnectionDialogHost({
  dialog,
  flow,
  client,
  services,
  profiles,
  connected,
  pending,
  retryReason,
  onSaved,
}: ConnectionDialogHostProps) {
  // The saved list comes again while a connection comes up, and the connection's state changes
  // on its way: the dialog redraws for them in the background, so the tree's first Browse
  // answer is not held up by a redraw of a dialog about to go. On "connected" it closes in a
  // task of its own (the window's closeDialog).
  const shownProfiles = useDeferredValue(profiles);
  const shownConnected = useDeferredValue(connected);
  const shownPending = useDeferredValue(pending);
  const shownRetryReason = useDeferredValue(retryReason);
  // The element is kept while what it shows stays: the urgent pass that brings a new state
  // stops here, and only the background pass with the deferred values redraws the form.
  const form = useMemo(
    () => (
      <ConnectionSettingsDialog
        bridge={client}
        open
        endpointUrl={dialog.endpointUrl}
        security={dialog.security}
        profiles={shownProfiles}
        selectedProfileId={dialog.profileId}
        password={dialog.password}
        passwordUrl={dialog.passwordUrl}
        rememberPassword={dialog.remember}
        connected={shownConnected}
        pending={shownPending}
        retryReason={shownRetryReason}
        onApply={(
          endpoint: string,
          security: WorkbenchState["connectionSecurity"],
          password: string,
          profileId: string,
          remember?: boolean,
          options?: { allowUnencryptedPassword?: boolean; serverUrl?: string },
        ) => flow.applyFromDialog(dialog, endpoint, security, password, profileId, remember, options?.allowUnencryptedPassword, options?.serverUrl)}
        onSave={(
          endpoint: string,
          security: WorkbenchState["connectionSecurity"],
          password: string,
          profileId: string,
          remember?: boolean,
        ) => saveProfile(client, services, flow, endpoint, security, password, profileId, remember ?? false).then(onSaved)}
        onDiscover={(endpoint, security) => discover(client, endpoint, security)}
        onFindServers={() => findLocalServers(client)}
        onDeleteProfile={(profile: { id: string }) => void removeProfile(client, services, flow, profile.id)}
        onClose={() => void flow.closeDialog()}
      />
    ),
    [dialog, flow, client, services, shownProfiles, shownConnected, shownPending, shownRetryReason, onSaved],
  );
  return (
    <>
      {form}
      <ConnectedLookWarmUp />
    </>
  );
});

export function renderNodeDialog(
  dialog: NodeDialog,
  client: BridgeClient,
  services: WorkbenchServices,
  close: () => void,
  focusTree: () => void,
): ReactNode {
  switch (dialog.kind) {
    case "add-node":
      return (
        <AddNodeDialog
          open
          bridge={client}
          parentNodeId={dialog.node.nodeId}
          onCreated={(nodeId: string) => {
            close();
            showOperationFeedback("Node added", nodeId, "success");
            void services.navigator.nodeAdded(dialog.node.nodeId, nodeId);
            focusTree();
          }}
          onClose={close}
        />
      );
    case "add-reference":
      return (
        <AddReferenceDialog
          open
          bridge={client}
          sourceNodeId={dialog.node.nodeId}
          onCreated={() => {
            close();
            showOperationFeedback("Reference added", undefined, "success");
            void services.navigator.reload();
          }}
          onClose={close}
        />
      );
    case "delete-node":
      return (
        <DeleteNodeDialog
          open
          bridge={client}
          node={dialog.node}
          onDeleted={() => {
            close();
            showOperationFeedback("Node deleted", undefined, "success");
            void services.navigator.nodeDeleted(dialog.node.nodeId);
            void services.graph?.nodeDeleted(dialog.node.nodeId);
          }}
          onClose={close}
        />
      );
    case "delete-reference":
      return (
        <DeleteReferenceDialog
          open
          bridge={client}
          sourceNodeId={dialog.sourceNodeId}
          reference={dialog.reference}
          onDeleted={() => {
            close();
            showOperationFeedback("Reference deleted", undefined, "success");
            void services.navigator.reloadToNode(dialog.sourceNodeId);
          }}
          onClose={close}
        />
      );
    case "call":
      return <MethodCallDialog open bridge={client} method={dialog.node} objectId={dialog.objectId} onClose={close} />;
  }
}

async function discover(client: BridgeClient, endpointUrl: string, security: { trustMode: string; pkiFolderPath: string }) {
  const { discoverEndpoints } = await import("../connection");
  return discoverEndpoints(client, endpointUrl, { trustMode: security.trustMode, pkiFolderPath: security.pkiFolderPath });
}

async function findLocalServers(client: BridgeClient) {
  const { findServersAt, localDiscoveryUrl } = await import("../discovery");
  return findServersAt(client, localDiscoveryUrl);
}

async function removeProfile(client: BridgeClient, services: WorkbenchServices, flow: ConnectionFlow, profileId: string): Promise<void> {
  try {
    const { deleteConnectionProfile } = await import("../settings");
    const list = await deleteConnectionProfile(client, profileId);
    services.profileRemoved(profileId);
    flow.profilesChanged(list.profiles);
  } catch (error) {
    reportOperationError("Remove connection", error);
  }
}

async function saveProfile(
  client: BridgeClient,
  services: WorkbenchServices,
  flow: ConnectionFlow,
  endpointUrl: string,
  security: WorkbenchState["connectionSecurity"],
  password: string,
  profileId: string,
  remember: boolean,
): Promise<void> {
  const config: Record<string, unknown> = { endpointUrl, security, password: remember ? password : "" };
  if (!(remember && password === "")) config.rememberPassword = remember;
  config.profileId = profileId;
  config.saveProfile = true;
  const result = await client.sendCommand("setClientConfiguration", { jsonConfig: JSON.stringify(config) });
  if (result.statusCode !== 0) {
    throw new Error("Save failed with status " + formatStatusCodeNumber(result.statusCode, result.statusCodeName));
  }
  await services.loadProfiles(false);
  flow.profileSaved(endpointUrl, security);
}

