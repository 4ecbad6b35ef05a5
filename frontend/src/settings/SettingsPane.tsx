import { memo, useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Link from "@mui/material/Link";
import MenuItem from "@mui/material/MenuItem";
import Radio from "@mui/material/Radio";
import RadioGroup from "@mui/material/RadioGroup";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import RefreshIcon from "@mui/icons-material/Refresh";
import CheckIcon from "@mui/icons-material/Check";
import { StandardDialog, Tooltip } from "../shared/components";
import { updateChecksAvailable, updateStore } from "../shared/updates";
import {
  canCreateCertificate,
  certificateOptions,
  defaultCertificateDraft,
  readPkiListing,
  readTrustListing,
  sendPkiOperation,
  pkiFailure,
  type CertificateDraft,
  type PkiBridge,
  type PkiCertificate,
  type PkiListing,
  type PkiSettings,
  type TrustListing,
} from "../pki";
import {
  appearanceLabels,
  appearanceOptions,
  applicationSettings,
  saveApplicationSettings,
  type ApplicationSettings,
  type ApplicationSettingsPatch,
  type SettingsBridge,
} from "./application-settings";
import {
  descriptionProblems,
  draftFromSettings,
  fieldProblems,
  followSettings,
  historyLimitOf,
  isDirty,
  planApply,
  unusableCertificateMessage,
  type SettingsDraft,
} from "./settings-pane-model";

export const installedVersionText = "1.0.0 Beta";

function errorText(error: unknown): string {
  return String(error instanceof Error ? error : new Error(String(error)));
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function Row({ label, hint, children }: { label?: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <Box className="xq-settings-row">
      {children}
      {hint != null && (
        <Typography variant="caption" color="text.secondary" component="div" aria-label={label ? label + " hint" : undefined}>
          {hint}
        </Typography>
      )}
    </Box>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="xq-settings-section" role="region" aria-label={title}>
      <Typography component="h3" variant="subtitle1" className="xq-settings-section-title">
        {title}
      </Typography>
      {children}
    </section>
  );
}

// ---- Updates ----------------------------------------------------------------------------

function UpdatePanel({ checkOnStartup, onCheckOnStartup, saving }: { checkOnStartup: boolean; onCheckOnStartup: (value: boolean) => void; saving: boolean }) {
  const state = useSyncExternalStore(updateStore.subscribe, updateStore.state);
  const checking = state.status === "checking";
  const available = updateChecksAvailable();
  let status: ReactNode = null;
  if (state.status === "checking") status = <Typography variant="body2">Checking for updates…</Typography>;
  else if (state.status === "unconfigured" || !available) status = <Typography variant="body2">Update checks are unavailable in this build.</Typography>;
  else if (state.status === "error") status = <Alert severity="warning">{state.message}</Alert>;
  else if (state.status === "upToDate") status = <Alert severity="success">You have the latest version available from this update feed.</Alert>;
  else if (state.status === "available") {
    const { version, releaseNotesUrl } = state.release;
    status = (
      <Typography variant="body2">
        {"xq\\Torvan " + version + " is available. Use “Download xq\\Torvan " + version + "” in the application menu."}
        {releaseNotesUrl && (
          <>
            {" "}
            <Link href={releaseNotesUrl} target="_blank" rel="noopener noreferrer">
              Release notes
            </Link>
          </>
        )}
      </Typography>
    );
  }
  return (
    <Section title="Updates">
      <Typography variant="body2">{"Installed version: " + installedVersionText}</Typography>
      <Box>
        <Button variant="outlined" size="small" disabled={!available || checking || saving} onClick={() => void updateStore.startCheck()}>
          Check now
        </Button>
      </Box>
      <Row hint="Downloads open in your browser; updates are never installed automatically.">
        <FormControlLabel
          control={<Checkbox size="small" checked={available && checkOnStartup} disabled={!available} onChange={(event) => onCheckOnStartup(event.target.checked)} />}
          label="Check for updates on every startup"
        />
      </Row>
      {status}
    </Section>
  );
}

// ---- Self-signed certificate dialog -----------------------------------------------------

export function SelfSignedCertificateDialog({
  open,
  busy,
  error,
  draft,
  onDraft,
  onCreate,
  onClose,
}: {
  open: boolean;
  busy: boolean;
  error: string;
  draft: CertificateDraft;
  onDraft: (draft: CertificateDraft) => void;
  onCreate: () => void;
  onClose: () => void;
}) {
  const field = (key: keyof CertificateDraft, label: string, hint?: string, type?: string) => (
    <TextField
      size="small"
      fullWidth
      label={label}
      type={type}
      helperText={hint}
      value={draft[key]}
      onChange={(event) => onDraft({ ...draft, [key]: event.target.value })}
      slotProps={type === "number" ? { htmlInput: { min: 1, max: 3650 } } : undefined}
    />
  );
  return (
    <StandardDialog
      open={open}
      title="Create self-signed certificate"
      busy={busy}
      applyLabel={busy ? "Creating…" : "Create and select"}
      applyDisabled={!canCreateCertificate(draft)}
      onApply={onCreate}
      onClose={onClose}
      fullWidth
    >
      {error && <Alert severity="error">{error}</Alert>}
      {field("name", "Certificate name", "Existing certificates are preserved.")}
      {field("commonName", "Common name")}
      {field("organization", "Organization")}
      {field("applicationUri", "Certificate application URI")}
      {field("dnsNames", "DNS names", "Separate with commas.")}
      {field("ipAddresses", "IP addresses", "Separate with commas.")}
      {field("validityDays", "Validity (days)", undefined, "number")}
    </StandardDialog>
  );
}

// ---- Identity editor --------------------------------------------------------------------

export function ApplicationIdentityEditor({
  bridge,
  pki,
  onPki,
  onBusy,
  onEntry,
  reloaded,
}: {
  bridge: PkiBridge;
  pki: PkiSettings;
  onPki: (pki: PkiSettings) => void;
  onBusy: (busy: boolean) => void;
  onEntry: (entry: PkiCertificate | undefined) => void;
  /** A listing of the folder read elsewhere in the pane (its reload), newer than this one's. */
  reloaded?: { listing: PkiListing };
}) {
  const [listing, setListing] = useState<PkiListing | undefined>();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [dialogOpen, setDialogOpen] = useState(false);
  const [dialogError, setDialogError] = useState("");
  const [draft, setDraft] = useState<CertificateDraft>({ ...defaultCertificateDraft });
  // Only the newest request may change the editor; a folder change or unmount also moves it on.
  const requests = useRef(0);

  const run = useCallback(
    async (request: { operation: string; [field: string]: unknown }, onAnswer: (listing: PkiListing) => void, onError: (text: string) => void) => {
      requests.current += 1;
      const number = requests.current;
      setBusy(true);
      try {
        const answer = await sendPkiOperation(bridge, request);
        if (number === requests.current) onAnswer(answer);
      } catch (failure) {
        if (number === requests.current) onError(errorText(failure));
      } finally {
        if (number === requests.current) setBusy(false);
      }
    },
    [bridge],
  );

  const inspect = useCallback(() => {
    setError("");
    void run({ operation: "InspectPkiStore", pkiFolderPath: pki.folderPath }, setListing, setError);
  }, [run, pki.folderPath]);

  useEffect(() => {
    setListing(undefined);
    inspect();
    return () => {
      requests.current += 1;
    };
    // Reload on a folder (or bridge) change only; the certificate choice does not need a listing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pki.folderPath, bridge]);

  // A request of the editor's own under way brings a listing of its own.
  useEffect(() => {
    if (reloaded && !busy) setListing(reloaded.listing);
    // Only a new listing is taken, not the end of a request of the editor's own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reloaded]);

  useEffect(() => onBusy(busy), [busy, onBusy]);
  const entry = listing?.own.find((candidate) => candidate.fileName === pki.certificateFile);
  useEffect(() => onEntry(entry), [entry, onEntry]);

  const select = (fileName: string, source: PkiListing | undefined, base: PkiSettings) => {
    const chosen = source?.own.find((candidate) => candidate.fileName === fileName);
    onPki({ ...base, certificateFile: fileName, privateKeyFile: chosen?.privateKeyFileName ?? "" });
  };

  const browse = () => {
    setError("");
    void run(
      { operation: "ChoosePkiFolder" },
      (answer) => {
        if (answer.cancelled) return;
        setListing(answer);
        const same = answer.root === (pki.folderPath || listing?.root);
        onPki(same ? { ...pki, folderPath: answer.root } : { folderPath: answer.root, certificateFile: "", privateKeyFile: "" });
        setStatus("PKI folder ready. Missing subfolders have been created.");
      },
      setError,
    );
  };

  const create = () => {
    setDialogError("");
    void run(
      { operation: "CreatePkiCertificate", pkiFolderPath: pki.folderPath, options: certificateOptions(draft) },
      (answer) => {
        setListing(answer);
        select(String(answer.createdFile ?? ""), answer, pki);
        setDialogOpen(false);
        setStatus("Certificate created and selected. Apply settings to use it on the next connection.");
      },
      setDialogError,
    );
  };

  const root = listing?.root ?? "";
  const listed = entry !== undefined;
  return (
    <>
      <Row label="PKI folder" hint="Missing subfolders are created when a folder is selected.">
        <Box className="xq-field-row">
          <TextField
            size="small"
            fullWidth
            label="PKI folder"
            value={pki.folderPath || root}
            placeholder={root || "Default application PKI folder"}
            slotProps={{ htmlInput: { readOnly: true } }}
          />
          <Button variant="outlined" size="small" disabled={busy} onMouseDown={(event) => event.preventDefault()} onClick={browse}>
            Browse…
          </Button>
        </Box>
      </Row>
      <Row label="Self-certificate" hint="Default application identity for new connections.">
        <Box className="xq-field-row">
          <TextField
            select
            size="small"
            fullWidth
            label="Self-certificate"
            value={pki.certificateFile}
            onChange={(event) => select(event.target.value, listing, pki)}
            slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
          >
            <MenuItem value="">None selected</MenuItem>
            {(listing?.own ?? []).map((own) => (
              <MenuItem key={own.fileName} value={own.fileName} disabled={own.error !== ""} title={own.error || own.applicationUri + " · " + own.validTo}>
                {own.fileName + " — " + (own.subject || own.error)}
              </MenuItem>
            ))}
            {pki.certificateFile !== "" && listing && !listed && (
              <MenuItem value={pki.certificateFile} disabled>
                {pki.certificateFile + " (unavailable)"}
              </MenuItem>
            )}
          </TextField>
          <Tooltip title="Reload own certificates">
            <span className="xq-field-row-icon">
              <IconButton size="small" aria-label="Reload own certificates" disabled={busy} onClick={inspect}>
                <RefreshIcon fontSize="small" />
              </IconButton>
            </span>
          </Tooltip>
          <Button
            variant="outlined"
            size="small"
            disabled={busy}
            onClick={() => {
              setDialogError("");
              setDialogOpen(true);
            }}
          >
            Create certificate…
          </Button>
        </Box>
      </Row>
      {entry && (
        <section aria-label="Certificate details" className="xq-settings-details">
          <Typography variant="body2">{entry.subject}</Typography>
          <Typography variant="body2">{"Valid until: " + entry.validTo}</Typography>
          <Typography variant="body2" className="xq-wrap-anywhere">{"SHA-256: " + entry.sha256}</Typography>
        </section>
      )}
      {error && <Alert severity="error" role="alert">{error}</Alert>}
      {status && <Typography variant="caption">{status}</Typography>}
      <SelfSignedCertificateDialog
        open={dialogOpen}
        busy={busy && dialogOpen}
        error={dialogError}
        draft={draft}
        onDraft={setDraft}
        onCreate={create}
        onClose={() => {
          if (!busy) setDialogOpen(false);
        }}
      />
    </>
  );
}

// ---- Trust list -------------------------------------------------------------------------

function CertificateBox({ entry, action }: { entry: TrustListing["rejected"][number]; action?: ReactNode }) {
  return (
    <Box className="xq-settings-certificate">
      <Typography variant="subtitle2">{entry.subject || entry.fileName}</Typography>
      {entry.error ? (
        <Alert severity="error">{entry.error}</Alert>
      ) : (
        <>
          <Typography variant="body2">{"Issuer: " + entry.issuer}</Typography>
          <Typography variant="body2">{"Valid: " + entry.validFrom + " — " + entry.validTo}</Typography>
          <Typography variant="body2" className="xq-wrap-anywhere">{"SHA-256: " + entry.sha256}</Typography>
        </>
      )}
      {action}
    </Box>
  );
}

// A PKI folder may hold thousands of certificates. Their boxes are added a slice per frame, so
// the window keeps drawing while a long list comes in, and a box is drawn again only when what
// it shows changes: a reload or a trust that brings the same entries redraws almost nothing.
const certificateSlice = 40;

type TrustEntry = TrustListing["rejected"][number];

const sameEntry = (a: TrustEntry, b: TrustEntry) =>
  a.fileName === b.fileName && a.subject === b.subject && a.issuer === b.issuer && a.validFrom === b.validFrom &&
  a.validTo === b.validTo && a.sha256 === b.sha256 && a.error === b.error;

interface CertificateRowProps {
  entry: TrustEntry;
  // Only a rejected certificate not trusted yet offers its button; `busy` matters only then.
  trustable: boolean;
  busy: boolean;
  onTrust: (sha256: string) => void;
}

const CertificateRow = memo(
  function CertificateRow({ entry, trustable, busy, onTrust }: CertificateRowProps) {
    return (
      <CertificateBox
        entry={entry}
        action={
          trustable ? (
            <Button size="small" variant="outlined" disabled={busy} onClick={() => onTrust(entry.sha256)}>
              Trust certificate
            </Button>
          ) : undefined
        }
      />
    );
  },
  (before, after) =>
    sameEntry(before.entry, after.entry) &&
    before.trustable === after.trustable &&
    before.onTrust === after.onTrust &&
    (!after.trustable || before.busy === after.busy),
);

export function TrustListPanel({
  bridge,
  folderPath,
  onListing,
}: {
  bridge: PkiBridge;
  folderPath: string;
  /** Every listing of the folder this panel reads, own certificates included. */
  onListing?: (listing: PkiListing) => void;
}) {
  const [listing, setListing] = useState<TrustListing | undefined>();
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [busy, setBusy] = useState(false);
  // How many boxes, trusted first, are drawn so far; a later listing of the same folder keeps
  // them, so the list neither shrinks nor jumps under the user.
  const [shown, setShown] = useState(certificateSlice);
  const requests = useRef(0);

  useEffect(() => {
    requests.current += 1;
    setListing(undefined);
    setError("");
    setSuccess("");
    setBusy(false);
    setShown(certificateSlice);
    return () => {
      requests.current += 1;
    };
  }, [folderPath, bridge]);

  const total = listing ? listing.trusted.length + listing.rejected.length : 0;
  useEffect(() => {
    if (shown >= total) return;
    const frame = requestAnimationFrame(() => setShown((count) => count + certificateSlice));
    return () => cancelAnimationFrame(frame);
  }, [shown, total]);

  const send = async (request: { operation: string; [field: string]: unknown }, successText: string) => {
    requests.current += 1;
    const number = requests.current;
    setBusy(true);
    setError("");
    setSuccess("");
    try {
      const [answer] = await bridge.sendOperations([request]);
      if (!answer || answer.serviceResult !== 0) throw pkiFailure(answer?.result);
      const next = readTrustListing(answer.result);
      const whole = readPkiListing(answer.result);
      if (number !== requests.current) return;
      setListing(next);
      onListing?.(whole);
      setSuccess(successText);
    } catch (failure) {
      if (number === requests.current) setError(messageOf(failure));
    } finally {
      if (number === requests.current) setBusy(false);
    }
  };
  const sendRef = useRef(send);
  sendRef.current = send;
  const trust = useCallback(
    (sha256: string) =>
      void sendRef.current(
        { operation: "TrustPkiCertificate", pkiFolderPath: folderPath, sha256 },
        "Certificate trusted. Reconnect to apply the updated trust list.",
      ),
    [folderPath],
  );

  // Rejected files that are no certificate (their entry carries an error) have no fingerprint
  // and offer no trust.
  const trustedPrints = new Set(listing?.trusted.map((entry) => entry.sha256));
  const list = (kind: "trusted" | "rejected") => {
    const entries = listing![kind];
    const room = kind === "trusted" ? shown : Math.max(0, shown - listing!.trusted.length);
    return (
      <>
        <Typography component="h4" variant="subtitle2">
          {kind === "trusted" ? "Trusted certificates" : "Rejected certificates"}
        </Typography>
        {entries.length === 0 && <Typography variant="body2">{"No " + kind + " certificates."}</Typography>}
        {entries.slice(0, room).map((entry) => (
          <CertificateRow
            key={kind + entry.fileName}
            entry={entry}
            trustable={kind === "rejected" && entry.error === "" && !trustedPrints.has(entry.sha256)}
            busy={busy}
            onTrust={trust}
          />
        ))}
      </>
    );
  };

  return (
    <Section title="Trusted and rejected certificates">
      <Box>
        <Button size="small" variant="outlined" disabled={busy} onClick={() => void send({ operation: "InspectPkiStore", pkiFolderPath: folderPath }, "")}>
          Reload PKI folder
        </Button>
      </Box>
      <Typography variant="caption">
        Trust files are loaded on every connection. Disconnect and reconnect after changing certificates or revocation lists.
      </Typography>
      {error && <Alert severity="error">{error}</Alert>}
      {success && <Alert severity="success">{success}</Alert>}
      {listing && (
        <>
          <Typography variant="caption" className="xq-wrap-anywhere">{listing.root}</Typography>
          {list("trusted")}
          {list("rejected")}
        </>
      )}
    </Section>
  );
}

// ---- The pane ---------------------------------------------------------------------------

export interface SettingsPaneProps {
  bridge: PkiBridge & SettingsBridge;
  settings?: ApplicationSettings;
  onApply?: (patch: ApplicationSettingsPatch) => Promise<void>;
}

export function SettingsPane({ bridge, settings, onApply }: SettingsPaneProps) {
  const [applied, setApplied] = useState<SettingsDraft>(() => draftFromSettings(settings ?? applicationSettings()));
  const [draft, setDraft] = useState<SettingsDraft>(applied);
  // Settings changed while the pane is open: what the user has not edited follows them.
  const shown = useRef(settings);
  useEffect(() => {
    if (shown.current === settings || !settings) return;
    shown.current = settings;
    const followed = followSettings(draft, applied, draftFromSettings(settings));
    setApplied(followed.applied);
    setDraft(followed.draft);
  }, [settings, draft, applied]);
  const [editorBusy, setEditorBusy] = useState(false);
  const [entry, setEntry] = useState<PkiCertificate | undefined>();
  // The trust panel's reload reads the whole folder: the identity editor shows what it holds too.
  const [reloaded, setReloaded] = useState<{ listing: PkiListing } | undefined>();
  const onListing = useCallback((listing: PkiListing) => setReloaded({ listing }), []);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [saved, setSaved] = useState(false);

  const dirty = isDirty(draft, applied);
  const certificateSelected = draft.pki.certificateFile !== "";
  const historyValid = historyLimitOf(draft.historyText) !== undefined;
  const problems = descriptionProblems(draft.clientDescription, certificateSelected);
  const descriptionValid = Object.keys(problems).length === 0;
  const change = (patch: Partial<SettingsDraft>) => {
    setDraft((current) => ({ ...current, ...patch }));
    setSaved(false);
  };
  const describe = (patch: Partial<SettingsDraft["clientDescription"]>) =>
    change({ clientDescription: { ...draft.clientDescription, ...patch } });

  const apply = async () => {
    if (!dirty || saving || editorBusy) return;
    setSaving(true);
    setError("");
    setSaved(false);
    try {
      const { patch, selectCertificate } = planApply(draft, applied);
      if (selectCertificate) {
        const answer = await sendPkiOperation(bridge, {
          operation: "SelectPkiCertificate",
          pkiFolderPath: draft.pki.folderPath,
          certificateFile: draft.pki.certificateFile,
        });
        const chosen = answer.own.find((own) => own.fileName === draft.pki.certificateFile);
        if (draft.pki.certificateFile !== "" && (!chosen || chosen.error || !chosen.privateKeyFileName || !chosen.applicationUri)) {
          throw new Error(chosen?.error || unusableCertificateMessage);
        }
        patch.clientDescription = { ...draft.clientDescription, applicationUri: chosen?.applicationUri || draft.clientDescription.applicationUri };
        patch.pki = { ...draft.pki, privateKeyFile: chosen?.privateKeyFileName ?? "" };
      }
      await (onApply ?? ((partial) => saveApplicationSettings(bridge, partial)))(patch);
      setApplied(draft);
      setSaved(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const footer = saving ? "Saving…" : error || (dirty ? "Unsaved changes" : saved ? "Saved" : "");
  const onBusy = useCallback((busy: boolean) => setEditorBusy(busy), []);
  const onEntry = useCallback((next: PkiCertificate | undefined) => setEntry(next), []);

  return (
    <section className="xq-settings-pane" role="region" aria-label="Settings">
      <div className="xq-settings-body xq-scroll" inert={saving}>
        <div className="xq-settings-content">
          <Section title="General">
            <Row>
              <Typography id="xq-settings-appearance" variant="body2">Appearance</Typography>
              <RadioGroup row aria-labelledby="xq-settings-appearance" value={draft.appearance} onChange={(event) => change({ appearance: event.target.value })}>
                {appearanceOptions.map((option) => (
                  <FormControlLabel key={option} value={option} control={<Radio size="small" />} label={appearanceLabels[option]} />
                ))}
              </RadioGroup>
            </Row>
            <Row label="Connection history" hint="Recent entries shown (1–20).">
              <TextField
                size="small"
                type="number"
                label="Connection history"
                value={draft.historyText}
                error={!historyValid}
                helperText={historyValid ? undefined : fieldProblems.historyLimit}
                onChange={(event) => change({ historyText: event.target.value })}
                slotProps={{ htmlInput: { min: 1, max: 20 } }}
              />
            </Row>
          </Section>
          <UpdatePanel checkOnStartup={draft.checkForUpdatesOnStartup} onCheckOnStartup={(value) => change({ checkForUpdatesOnStartup: value })} saving={saving} />
          <Section title="PKI and application identity">
            <Row label="Server certificate trust" hint="Used by connections that inherit global settings.">
              <TextField select size="small" fullWidth label="Server certificate trust" value={draft.serverTrustMode} onChange={(event) => change({ serverTrustMode: event.target.value })}>
                <MenuItem value="pkiFolder">Verify against PKI</MenuItem>
                <MenuItem value="acceptAll">Accept all</MenuItem>
              </TextField>
            </Row>
            <ApplicationIdentityEditor bridge={bridge} pki={draft.pki} onPki={(pki) => change({ pki })} onBusy={onBusy} onEntry={onEntry} reloaded={reloaded} />
            <TrustListPanel bridge={bridge} folderPath={draft.pki.folderPath} onListing={onListing} />
          </Section>
          <Section title="Client ApplicationDescription">
            <TextField size="small" fullWidth label="Application name" value={draft.clientDescription.applicationName} error={!!problems.applicationName} helperText={problems.applicationName} onChange={(event) => describe({ applicationName: event.target.value })} />
            <TextField size="small" fullWidth label="Application name locale" error={!!problems.applicationNameLocale} helperText={problems.applicationNameLocale ?? "For example en-US; optional."} value={draft.clientDescription.applicationNameLocale} onChange={(event) => describe({ applicationNameLocale: event.target.value })} />
            <TextField size="small" fullWidth label="Product URI" value={draft.clientDescription.productUri} error={!!problems.productUri} helperText={problems.productUri} onChange={(event) => describe({ productUri: event.target.value })} />
            {certificateSelected ? (
              <TextField size="small" fullWidth label="Application URI" value={entry?.applicationUri ?? ""} helperText="Provided by the selected certificate." slotProps={{ htmlInput: { readOnly: true } }} />
            ) : (
              <TextField size="small" fullWidth label="Application URI" value={draft.clientDescription.applicationUri} error={!!problems.applicationUri} helperText={problems.applicationUri ?? "Used when no application certificate is selected."} onChange={(event) => describe({ applicationUri: event.target.value })} />
            )}
            <Typography variant="caption">Application type: Client. Identity changes apply on the next connection.</Typography>
          </Section>
        </div>
      </div>
      <div className="xq-settings-footer" role="group" aria-label="Settings actions">
        <Typography variant="body2" role={error && !saving ? "alert" : "status"} color={error && !saving ? "error" : undefined}>
          {footer === "Saved" ? (
            <>
              <CheckIcon fontSize="inherit" /> Saved
            </>
          ) : (
            footer
          )}
        </Typography>
        <Button variant="contained" disabled={!dirty || saving || editorBusy || !descriptionValid || !historyValid} onClick={() => void apply()}>
          Apply
        </Button>
      </div>
    </section>
  );
}

export default SettingsPane;
