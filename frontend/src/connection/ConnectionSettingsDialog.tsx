import { startTransition, useEffect, useRef, useState, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import CircularProgress from "@mui/material/CircularProgress";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import List from "@mui/material/List";
import ListItem from "@mui/material/ListItem";
import ListItemButton from "@mui/material/ListItemButton";
import ListItemText from "@mui/material/ListItemText";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import DeleteIcon from "@mui/icons-material/Delete";
import RefreshIcon from "@mui/icons-material/Refresh";
import { CollapsibleFrame, Frame, InfoButton, StandardDialog, Tooltip } from "../shared/components";
import { securityModeLabel, type Endpoint } from "../discovery";
import { sendPkiOperation, type PkiBridge, type PkiListing } from "../pki";
import { applicationSettings } from "../settings";
import {
  applyEndpointSecurity,
  connectionUrl,
  hasSecurityOverride,
  isValidEndpoint,
  ownCertificatePaths,
  parseEndpointLocation,
  passwordWouldTravelInClear,
  policyName,
  preferredEndpoint,
  profileSummary,
  resetSecurity,
  sameEndpointSecurity,
  supportedUserTokens,
  withoutSecurityOverride,
  noEndpointsWarning,
} from "./connection-form";
import { defaultConnectionSecurity, sameSecuritySettings, type ConnectionProfile, type ConnectionSecurity } from "../settings";

export interface ConnectionSubmitOptions {
  // Set only when the user ticked the opt-in under Advanced for this connection.
  allowUnencryptedPassword: boolean;
  /** The Server URL as the user typed it, where the endpoint's own URL is the one connected to. */
  serverUrl?: string;
}

type Submit = (
  endpointUrl: string,
  security: ConnectionSecurity,
  password: string,
  profileId: string,
  rememberPassword: boolean,
  options: ConnectionSubmitOptions,
) => Promise<void>;

export interface ConnectionSettingsDialogProps {
  open: boolean;
  bridge: PkiBridge;
  endpointUrl: string;
  security: ConnectionSecurity;
  profiles: readonly ConnectionProfile[];
  selectedProfileId: string;
  /** What the user typed for the last attempt, so a retry starts from it: the password was sent to `passwordUrl`. */
  password?: string;
  passwordUrl?: string;
  rememberPassword?: boolean;
  connected?: boolean;
  pending?: boolean;
  /** While `pending` and the attempt is being tried again: why the last try failed, a sentence. */
  retryReason?: string;
  onDiscover: (url: string, settings: { trustMode: string; pkiFolderPath: string }) => Promise<Endpoint[]>;
  onFindServers: () => Promise<{ name: string; url: string }[]>;
  onApply: Submit;
  onSave?: Submit;
  onDeleteProfile: (profile: ConnectionProfile) => void;
  onClose: () => void;
}

const help = {
  Server: "Enter the address supplied by the server operator, including the protocol, port, and any path. Use Refresh endpoints after changing the address.",
  History: "Choose a saved or previously successful connection to restore its address, security settings, and sign-in method. Enter the password again if prompted.",
  "Find servers": "Open this section to search for servers on your network. Choose a result to load its endpoints, or use Refresh to search again. If your server is missing, enter its address in Server URL.",
  Endpoint: "An endpoint is a way the server accepts connections. Sign protects messages against changes. Sign & Encrypt also keeps their contents private. The name after # is the security policy.",
  Authentication: "Choose how you sign in. Anonymous uses no account. Username uses credentials supplied by the server operator. Certificate uses a user certificate the server trusts. Each endpoint offers its own choices.",
  Advanced: "Use these settings to choose which server certificates Torvan trusts or which application certificate Torvan presents. If discovery fails and you know the server’s security settings, choose Configure endpoint manually.",
} as const;

const identityLabels: Record<string, string> = { anonymous: "Anonymous", username: "Username", certificate: "Certificate" };
const customCertificate = "\u0000custom";

function Help({ title }: { title: keyof typeof help }) {
  return <InfoButton label={title}>{help[title]}</InfoButton>;
}

function formatConnectedAt(text: string): string {
  const time = Date.parse(text);
  return text === "" || Number.isNaN(time) ? "Not connected yet" : new Date(time).toLocaleString();
}

function endpointLabel(endpoint: Endpoint, showUrl: boolean): string {
  return securityModeLabel(endpoint.messageSecurityMode) + " · #" + policyName(endpoint.securityPolicyUri) + (showUrl ? " · " + endpoint.endpointUrl : "");
}

export function ConnectionSettingsDialog(props: ConnectionSettingsDialogProps) {
  if (!props.open) return null;
  return <ConnectionSettingsForm {...props} />;
}

// Created on open and dropped on close, so every opening starts from the view's values.
function ConnectionSettingsForm({
  open,
  bridge,
  endpointUrl,
  security: startSecurity,
  profiles,
  selectedProfileId,
  password: startPassword = "",
  passwordUrl,
  rememberPassword: startRemember,
  connected = false,
  pending = false,
  retryReason = "",
  onDiscover,
  onFindServers,
  onApply,
  onSave,
  onDeleteProfile,
  onClose,
}: ConnectionSettingsDialogProps) {
  const [url, setUrl] = useState(endpointUrl);
  const [security, setSecurity] = useState<ConnectionSecurity>(startSecurity);
  const [override, setOverride] = useState(() => hasSecurityOverride(startSecurity));
  const [customPaths, setCustomPaths] = useState(false);
  const [typed, setTyped] = useState(() =>
    startPassword === "" ? { password: "", url: "", username: "" } : { password: startPassword, url: passwordUrl ?? endpointUrl, username: startSecurity.username },
  );
  const [rememberChoice, setRememberChoice] = useState<boolean | undefined>(startRemember);
  const [allowClear, setAllowClear] = useState(false);
  const [profileId, setProfileId] = useState(selectedProfileId);
  const [endpoints, setEndpoints] = useState<Endpoint[]>([]);
  const [selected, setSelected] = useState<Endpoint | undefined>();
  const [discovering, setDiscovering] = useState(false);
  const [warning, setWarning] = useState("");
  const [error, setError] = useState("");
  const [working, setWorking] = useState(false);
  const [saving, setSaving] = useState(false);
  const [manual, setManual] = useState(false);
  const [openSection, setOpenSection] = useState<"history" | "servers" | undefined>();
  const [servers, setServers] = useState<{ name: string; url: string }[]>([]);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState("");
  const [pkiListing, setPkiListing] = useState<PkiListing | undefined>();
  const [pkiError, setPkiError] = useState("");
  const discoveryGeneration = useRef(0);
  const searchGeneration = useRef(0);
  const submitting = useRef(false);
  const busy = working || pending;

  useEffect(
    () => () => {
      discoveryGeneration.current += 1;
      searchGeneration.current += 1;
    },
    [],
  );

  const discover = async (target: string, keep: boolean, base: ConnectionSecurity = security) => {
    discoveryGeneration.current += 1;
    const generation = discoveryGeneration.current;
    setDiscovering(true);
    setWarning("");
    try {
      const { endpointUrl: endpoint } = parseEndpointLocation(target);
      const found = await onDiscover(endpoint, { trustMode: base.trustMode, pkiFolderPath: base.pkiFolderPath });
      if (generation !== discoveryGeneration.current) return;
      setEndpoints(found);
      const choice = keep ? found.find((candidate) => sameEndpointSecurity(candidate, base)) : preferredEndpoint(found);
      setSelected(choice);
      if (choice) setSecurity(applyEndpointSecurity(base, choice, !keep));
      if (found.length === 0) setWarning(noEndpointsWarning);
    } catch (failure) {
      if (generation !== discoveryGeneration.current) return;
      setEndpoints([]);
      setSelected(undefined);
      setWarning(failure instanceof Error ? failure.message : String(failure));
    } finally {
      if (generation === discoveryGeneration.current) setDiscovering(false);
    }
  };

  useEffect(() => {
    // Security other than the defaults is something the user chose: a saved connection, the
    // live one, or an attempt that failed and is being retried (after trusting the server's
    // certificate, say). Its endpoint stays chosen rather than the strongest one replacing it,
    // which would also take back the remember choice made for it.
    const continuing = !sameSecuritySettings(startSecurity, defaultConnectionSecurity());
    if (url.trim() !== "") void discover(url, selectedProfileId !== "" || connected || continuing);
    // Once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const search = async () => {
    searchGeneration.current += 1;
    const generation = searchGeneration.current;
    setSearching(true);
    setSearchError("");
    try {
      const found = await onFindServers();
      if (generation === searchGeneration.current) setServers(found);
    } catch (failure) {
      if (generation === searchGeneration.current) setSearchError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      if (generation === searchGeneration.current) setSearching(false);
    }
  };

  const pkiFolder = security.pkiFolderPath || applicationSettings().pki?.folderPath || "";
  useEffect(() => {
    if (security.userIdentityType !== "certificate") return;
    let current = true;
    setPkiError("");
    sendPkiOperation(bridge, { operation: "InspectPkiStore", pkiFolderPath: pkiFolder }).then(
      (listing) => current && setPkiListing(listing),
      (failure: unknown) => current && setPkiError(failure instanceof Error ? failure.message : String(failure)),
    );
    return () => {
      current = false;
    };
  }, [bridge, pkiFolder, security.userIdentityType]);

  const changeUrl = (next: string) => {
    setUrl(next);
    setOverride(false);
    setCustomPaths(false);
    setSecurity(resetSecurity());
    discoveryGeneration.current += 1;
    setDiscovering(false);
    setEndpoints([]);
    setSelected(undefined);
    setProfileId("");
    setTyped({ password: "", url: "", username: "" });
    setRememberChoice(undefined);
    setAllowClear(false);
    setWarning("");
    setError("");
  };

  const pickProfile = (profile: ConnectionProfile) => {
    setUrl(profile.endpointUrl);
    setProfileId(profile.id);
    setSecurity(profile.security);
    setOverride(hasSecurityOverride(profile.security));
    setTyped({ password: "", url: "", username: "" });
    setRememberChoice(undefined);
    setManual(false);
    setOpenSection(undefined);
    void discover(profile.endpointUrl, true, profile.security);
  };

  const pickServer = (server: { url: string }) => {
    const reset = defaultConnectionSecurity();
    setUrl(server.url);
    setProfileId("");
    setSecurity(reset);
    setOverride(false);
    setManual(false);
    setOpenSection(undefined);
    void discover(server.url, false, reset);
  };

  const identities = manual ? ["anonymous", "username", "certificate"] : [...new Set(selected ? supportedUserTokens(selected).map((token) => token.userIdentityType) : [])];
  // The typed host stays: the connection, the saved profile, the location and a retry all keep
  // what the user typed; the native side accepts a certificate for the host the server advertises.
  const submitUrl = manual || !selected ? url : connectionUrl(url, selected.endpointUrl);
  const profile = profiles.find((candidate) => candidate.id === profileId);
  const matchingProfile = profile && profile.endpointUrl === submitUrl.trim() && sameSecuritySettings(profile.security, security) ? profile : undefined;
  const isUsername = security.userIdentityType === "username";
  const remember = isUsername && (rememberChoice ?? matchingProfile?.hasStoredPassword === true);
  const password = isUsername && typed.url === submitUrl && typed.username === security.username ? typed.password : "";
  const clearRisk = passwordWouldTravelInClear(security, manual ? undefined : selected);

  const canSubmit =
    isValidEndpoint(submitUrl) &&
    (selected !== undefined || manual) &&
    identities.includes(security.userIdentityType) &&
    (!isUsername || security.username.trim() !== "") &&
    (security.userIdentityType !== "certificate" || (security.userCertificatePath !== "" && security.userPrivateKeyPath !== "")) &&
    !busy &&
    (!discovering || manual);
  const canSave = canSubmit && !(remember && password === "" && !profile?.hasStoredPassword);

  const submit = async (action: Submit, isSave: boolean) => {
    // The busy look (every field disabled, "Connecting…") is drawn in the background: the
    // command goes out in this click, and its answer should not wait behind a redraw of the
    // whole form. Until that draw lands, the ref keeps a second click from submitting again.
    if (submitting.current) return;
    submitting.current = true;
    startTransition(() => {
      setWorking(true);
      setSaving(isSave);
      setError("");
    });
    try {
      const target = parseEndpointLocation(submitUrl).endpointUrl;
      await action(target, security, isUsername ? password : "", profileId, remember, { allowUnencryptedPassword: isUsername && allowClear, serverUrl: url.trim() });
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      submitting.current = false;
      setWorking(false);
      setSaving(false);
    }
  };

  const update = (patch: Partial<ConnectionSecurity>) => setSecurity((current) => ({ ...current, ...patch }));
  const trustInEffect = security.trustMode === "inherit" ? (applicationSettings().serverTrustMode ?? "pkiFolder") : security.trustMode;
  const tlsUrl = /^opc\.(https|wss):/i.test(url.trim());
  const ownCertificates = pkiListing?.own ?? [];
  const offeredCertificate = ownCertificates.find((own) => {
    const paths = ownCertificatePaths(pkiListing!.root, own.fileName, own.privateKeyFileName);
    return paths.certificate === security.userCertificatePath;
  });
  const showCustomPaths = customPaths || (security.userCertificatePath !== "" && !offeredCertificate);
  const sharedUrl = new Set(endpoints.map((endpoint) => endpoint.endpointUrl)).size <= 1;
  const applyLabel = pending ? "Connecting…" : connected ? "Apply & Reconnect" : "Connect";

  const section = (title: keyof typeof help, children: ReactNode) => (
    <Frame title={title} titleHelp={<Help title={title} />} density="compact" className="xq-connection-section">
      {children}
    </Frame>
  );

  return (
    <StandardDialog
      open={open}
      title="Connection Settings"
      maxWidth="sm"
      fullWidth
      applyLabel={applyLabel}
      applyDisabled={!canSubmit}
      onApply={() => void submit(onApply, false)}
      onClose={onClose}
      leadingActions={
        !connected && onSave ? (
          <Button disabled={!canSave} onClick={() => void submit(onSave, true)}>
            Save
          </Button>
        ) : undefined
      }
    >
      <Frame title="Server" titleHelp={<Help title="Server" />}>
        <div className="xq-field-row">
          <TextField
            size="small"
            fullWidth
            label="Server URL"
            value={url}
            disabled={busy}
            onChange={(event) => changeUrl(event.target.value)}
            onBlur={() => {
              if (!busy && !manual && !selected && url.trim() !== "") void discover(url, false);
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                void discover(url, false);
              }
            }}
          />
          <Tooltip title="Refresh endpoints">
            <span className="xq-field-row-icon">
              <IconButton aria-label="Refresh endpoints" size="small" disabled={busy || discovering} onClick={() => void discover(url, selected !== undefined || profileId !== "")}>
                {discovering ? <CircularProgress size={16} /> : <RefreshIcon fontSize="small" />}
              </IconButton>
            </span>
          </Tooltip>
        </div>
        <CollapsibleFrame title="History" titleHelp={<Help title="History" />} expanded={openSection === "history"} disabled={busy} onExpandedChange={(next) => setOpenSection(next ? "history" : undefined)}>
          <List dense aria-label="Connection history" className="xq-connection-list">
            {profiles.length === 0 && <ListItem><ListItemText secondary="Saved and successful connections appear here." /></ListItem>}
            {profiles.map((entry) => {
              const name = entry.name || entry.endpointUrl;
              return (
                <ListItem
                  key={entry.id}
                  disablePadding
                  secondaryAction={
                    <Tooltip title="Remove from history">
                      <IconButton edge="end" size="small" aria-label={"Remove " + name + " from history"} disabled={busy} onClick={() => onDeleteProfile(entry)}>
                        <DeleteIcon fontSize="small" />
                      </IconButton>
                    </Tooltip>
                  }
                >
                  <ListItemButton selected={entry.id === profileId} disabled={busy} onClick={() => pickProfile(entry)}>
                    <ListItemText
                      primary={name}
                      secondary={
                        <>
                          {profileSummary(entry.security)}
                          <br />
                          {formatConnectedAt(entry.lastConnectedAt)}
                        </>
                      }
                    />
                  </ListItemButton>
                </ListItem>
              );
            })}
          </List>
        </CollapsibleFrame>
        <CollapsibleFrame
          title="Find servers"
          titleHelp={<Help title="Find servers" />}
          expanded={openSection === "servers"}
          disabled={busy}
          onExpandedChange={(next) => {
            setOpenSection(next ? "servers" : undefined);
            if (next) void search();
          }}
          headingAction={
            <Button size="small" aria-label="Refresh server list" disabled={busy || searching} onClick={() => void search()} startIcon={searching ? <CircularProgress size={14} /> : <RefreshIcon fontSize="small" />}>
              Refresh
            </Button>
          }
        >
          <List dense aria-label="Discovered servers" className="xq-connection-list">
            {servers.length === 0 && (
              <ListItem>
                <ListItemText secondary={searching ? "Searching for servers…" : searchError || "No servers found in the network."} />
              </ListItem>
            )}
            {servers.map((server) => (
              <ListItemButton key={server.url} selected={server.url === url} disabled={busy} onClick={() => pickServer(server)}>
                <ListItemText primary={server.name || server.url} secondary={server.url} />
              </ListItemButton>
            ))}
          </List>
        </CollapsibleFrame>
      </Frame>

      {section(
        "Endpoint",
        <>
          {!manual && (
            <TextField
              select
              size="small"
              fullWidth
              label="Endpoint"
              disabled={busy}
              value={selected ? String(endpoints.indexOf(selected)) : ""}
              onChange={(event) => {
                const choice = endpoints[Number(event.target.value)];
                setSelected(choice);
                if (choice) setSecurity((current) => applyEndpointSecurity(current, choice, true));
                setRememberChoice(undefined);
                setError("");
              }}
              slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
            >
              <MenuItem value="" disabled>
                Select an endpoint
              </MenuItem>
              {endpoints.map((endpoint, index) => (
                <MenuItem key={index} value={String(index)} disabled={supportedUserTokens(endpoint).length === 0}>
                  {endpointLabel(endpoint, !sharedUrl)}
                </MenuItem>
              ))}
            </TextField>
          )}
          {selected && !manual && selected.endpointUrl !== url.trim() && <Typography variant="caption">{"Advertised URL: " + selected.endpointUrl}</Typography>}
          {manual && <Typography variant="caption">Manual endpoint — security settings are in Advanced.</Typography>}
          {discovering && <Typography variant="caption" role="status">Discovering endpoints…</Typography>}
          {warning && <Alert severity="warning">{warning}</Alert>}
        </>,
      )}

      {section(
        "Authentication",
        <>
          <TextField
            select
            size="small"
            fullWidth
            label="User identity"
            disabled={busy}
            value={identities.includes(security.userIdentityType) ? security.userIdentityType : ""}
            onChange={(event) => {
              const type = event.target.value;
              const token = selected ? supportedUserTokens(selected).find((candidate) => candidate.userIdentityType === type) : undefined;
              update({ userIdentityType: type, userTokenPolicyId: token?.policyId ?? "" });
              setTyped({ password: "", url: "", username: "" });
              setRememberChoice(undefined);
            }}
            slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
          >
            <MenuItem value="" disabled>
              Select authentication
            </MenuItem>
            {identities.map((type) => (
              <MenuItem key={type} value={type}>
                {identityLabels[type] ?? type}
              </MenuItem>
            ))}
          </TextField>
          {!identities.includes(security.userIdentityType) && (selected || manual) && (
            <Typography variant="caption">Choose authentication supported by this endpoint.</Typography>
          )}
          {isUsername && (
            <>
              <TextField
                size="small"
                fullWidth
                label="Username"
                autoComplete="username"
                disabled={busy}
                value={security.username}
                onChange={(event) => {
                  update({ username: event.target.value });
                  setTyped({ password: "", url: "", username: "" });
                  setRememberChoice(undefined);
                }}
              />
              <TextField
                size="small"
                fullWidth
                type="password"
                label="Password"
                autoComplete="off"
                disabled={busy}
                value={password}
                helperText={remember && profile?.hasStoredPassword ? "Leave blank to use the saved password." : "Leave blank to enter the password when you connect."}
                onChange={(event) => setTyped({ password: event.target.value, url: submitUrl, username: security.username })}
              />
              <FormControlLabel control={<Checkbox size="small" checked={remember} disabled={busy} onChange={(event) => setRememberChoice(event.target.checked)} />} label="Remember password" />
            </>
          )}
          {security.userIdentityType === "certificate" && (
            <>
              <TextField
                select
                size="small"
                fullWidth
                label="User certificate"
                disabled={busy}
                value={showCustomPaths ? customCertificate : (offeredCertificate?.fileName ?? "")}
                onChange={(event) => {
                  if (event.target.value === customCertificate) {
                    setCustomPaths(true);
                    return;
                  }
                  const own = ownCertificates.find((candidate) => candidate.fileName === event.target.value);
                  if (!own || !pkiListing) return;
                  const paths = ownCertificatePaths(pkiListing.root, own.fileName, own.privateKeyFileName);
                  setCustomPaths(false);
                  update({ userCertificatePath: paths.certificate, userPrivateKeyPath: paths.key });
                }}
                slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
              >
                <MenuItem value="" disabled>
                  Select a certificate
                </MenuItem>
                <MenuItem value={customCertificate}>Custom certificate files</MenuItem>
                {ownCertificates.map((own) => (
                  <MenuItem key={own.fileName} value={own.fileName} disabled={own.error !== "" || own.privateKeyFileName === ""}>
                    {own.subject || own.fileName}
                  </MenuItem>
                ))}
              </TextField>
              {showCustomPaths && (
                <>
                  <TextField size="small" fullWidth label="User certificate path" disabled={busy} value={security.userCertificatePath} onChange={(event) => update({ userCertificatePath: event.target.value })} />
                  <TextField size="small" fullWidth label="User private key path" disabled={busy} value={security.userPrivateKeyPath} onChange={(event) => update({ userPrivateKeyPath: event.target.value })} />
                </>
              )}
              {pkiError && <Alert severity="warning">{pkiError}</Alert>}
            </>
          )}
        </>,
      )}

      <CollapsibleFrame title="Advanced" titleHelp={<Help title="Advanced" />} disabled={busy} className="xq-connection-section">
        <FormControlLabel
          control={
            <Checkbox
              size="small"
              checked={manual}
              disabled={busy}
              onChange={(event) => {
                setManual(event.target.checked);
                if (!event.target.checked) void discover(url, true);
              }}
            />
          }
          label="Configure endpoint manually"
        />
        {manual && (
          <>
            <TextField select size="small" fullWidth label="Message security mode" disabled={busy} value={security.messageSecurityMode} onChange={(event) => update({ messageSecurityMode: event.target.value })}>
              {["None", "Sign", "SignAndEncrypt"].map((mode) => (
                <MenuItem key={mode} value={mode}>
                  {securityModeLabel(mode)}
                </MenuItem>
              ))}
            </TextField>
            <TextField size="small" fullWidth label="Security policy URI" disabled={busy} value={security.securityPolicyUri} onChange={(event) => update({ securityPolicyUri: event.target.value })} />
            <TextField size="small" fullWidth label="User token policy ID" disabled={busy} value={security.userTokenPolicyId} onChange={(event) => update({ userTokenPolicyId: event.target.value })} />
          </>
        )}
        <FormControlLabel
          control={
            <Checkbox
              size="small"
              checked={override}
              disabled={busy}
              onChange={(event) => {
                setOverride(event.target.checked);
                if (!event.target.checked) setSecurity((current) => withoutSecurityOverride(current));
              }}
            />
          }
          label="Override security settings for this connection"
        />
        {override && (
          <>
            <TextField
              select
              size="small"
              fullWidth
              label="Server certificate trust"
              disabled={busy}
              value={security.trustMode}
              helperText={tlsUrl ? "This trust setting also applies to the TLS server certificate." : undefined}
              onChange={(event) => update({ trustMode: event.target.value })}
            >
              <MenuItem value="inherit">Use global default</MenuItem>
              <MenuItem value="acceptAll">Accept all</MenuItem>
              <MenuItem value="pkiFolder">Verify against PKI</MenuItem>
            </TextField>
            {(trustInEffect === "pkiFolder" || security.applicationCertificateMode === "selfSigned") && (
              <TextField
                size="small"
                fullWidth
                label="PKI folder"
                placeholder="PKI folder from Settings"
                helperText="Leave blank to use Settings. A separate root overrides the shared PKI folder."
                disabled={busy}
                value={security.pkiFolderPath}
                onChange={(event) => update({ pkiFolderPath: event.target.value })}
              />
            )}
            <TextField select size="small" fullWidth label="Application certificate" disabled={busy} value={security.applicationCertificateMode} onChange={(event) => update({ applicationCertificateMode: event.target.value })}>
              <MenuItem value="none">Application default</MenuItem>
              <MenuItem value="selfSigned">Application PKI identity</MenuItem>
              <MenuItem value="file">Certificate files</MenuItem>
            </TextField>
            {security.applicationCertificateMode === "file" && (
              <>
                <TextField size="small" fullWidth label="Application certificate path" disabled={busy} value={security.applicationCertificatePath} onChange={(event) => update({ applicationCertificatePath: event.target.value })} />
                <TextField size="small" fullWidth label="Application private key path" disabled={busy} value={security.applicationPrivateKeyPath} onChange={(event) => update({ applicationPrivateKeyPath: event.target.value })} />
              </>
            )}
          </>
        )}
        {isUsername && (
          <>
            <FormControlLabel
              control={<Checkbox size="small" checked={allowClear} disabled={busy} onChange={(event) => setAllowClear(event.target.checked)} />}
              label="Allow sending the password unencrypted"
            />
            {(allowClear || clearRisk) && (
              <Alert severity="warning">
                {clearRisk
                  ? "This endpoint does not encrypt the password. With this option anyone on the network path to the server can read it; choose a Sign & Encrypt endpoint where you can."
                  : "Only used when the endpoint offers no encryption for the password; anyone on the network path to the server could then read it."}
              </Alert>
            )}
          </>
        )}
      </CollapsibleFrame>

      {error && <Alert severity="error">{error}</Alert>}
      {(working || pending) && (
        <Typography variant="body2" role="status">
          {saving
            ? "Saving…"
            : pending && retryReason
              ? retryReason + " Trying again… Cancel stops the attempt."
              : "Connecting… Cancel stops the attempt."}
        </Typography>
      )}
    </StandardDialog>
  );
}

export default ConnectionSettingsDialog;
