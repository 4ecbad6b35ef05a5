import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from "react";
import Accordion from "@mui/material/Accordion";
import AccordionDetails from "@mui/material/AccordionDetails";
import AccordionSummary from "@mui/material/AccordionSummary";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import Chip from "@mui/material/Chip";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import Radio from "@mui/material/Radio";
import RadioGroup from "@mui/material/RadioGroup";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import ExpandMoreIcon from "@mui/icons-material/ExpandMore";
import { useTheme } from "@mui/material/styles";
import { ThemeProvider, firstStartTheme } from "../shared/theme";
import { updateChecksAvailable, updateStore } from "../shared/updates";
import {
  canCreateCertificate,
  certificateOptions,
  defaultCertificateDraft,
  defaultPkiSettings,
  sendPkiOperation,
  type CertificateDraft,
  type PkiBridge,
  type PkiListing,
  type PkiSettings,
} from "../pki";
import {
  applicationSettings,
  defaultClientApplicationDescription,
  saveApplicationSettings,
  type ApplicationSettingsPatch,
  type SettingsBridge,
} from "./application-settings";
import {
  beginApplicationStartup,
  createdCertificate,
  isAbsoluteFolderPath,
  usableCertificates,
  validatePkiConfiguration,
} from "./startup-setup";

type FolderChoice = "current" | "default" | "existing" | "custom";
type StartupBridge = PkiBridge & SettingsBridge;

function errorText(error: unknown): string {
  return String(error instanceof Error ? error : new Error(String(error)));
}

function Logo() {
  return (
    <svg width={56} height={56} viewBox="0 0 26 26" aria-hidden="true" focusable="false" role="presentation">
      <path d="M7 7 L19 19 M19 7 L7 19" stroke="currentColor" strokeWidth={2.4} strokeLinecap="round" />
      <circle cx={13} cy={13} r={11} fill="none" stroke="currentColor" strokeWidth={1.4} />
    </svg>
  );
}

function StepTitle({ id, children }: { id: string; children: ReactNode }) {
  const ref = useRef<HTMLHeadingElement>(null);
  // Focus moves to the title whenever a step appears, so screen readers announce it.
  useEffect(() => ref.current?.focus(), []);
  return (
    <DialogTitle component="div" sx={{ display: "flex", alignItems: "center", gap: 2 }}>
      <Logo />
      <Typography component="h2" variant="h5" id={id} tabIndex={-1} ref={ref}>
        {children}
      </Typography>
    </DialogTitle>
  );
}

interface Completion {
  (pki: PkiSettings | undefined): Promise<void>;
}

export function StartupCertificateStep({
  bridge,
  listing: initialListing,
  onBack,
  complete,
}: {
  bridge: PkiBridge;
  listing: PkiListing;
  onBack: () => void;
  complete: Completion;
}) {
  const [listing, setListing] = useState(initialListing);
  const usable = useMemo(() => usableCertificates(listing), [listing]);
  const [selected, setSelected] = useState(() => usable[0]?.fileName ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [draft, setDraft] = useState<CertificateDraft>({ ...defaultCertificateDraft });
  const chosen = usable.find((entry) => entry.fileName === selected);
  const enabled = !busy && (chosen !== undefined || canCreateCertificate(draft));

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!enabled) return;
    setBusy(true);
    setError("");
    try {
      let entry = chosen;
      if (!entry) {
        const answer = await sendPkiOperation(bridge, { operation: "CreatePkiCertificate", pkiFolderPath: listing.root, options: certificateOptions(draft) });
        entry = createdCertificate(answer);
        // Kept before completing, so a retry after a failed save completes with this one.
        setListing(answer);
        setSelected(entry.fileName);
      }
      await complete({ folderPath: listing.root, certificateFile: entry.fileName, privateKeyFile: entry.privateKeyFileName });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const field = (key: keyof CertificateDraft, label: string, options: { hint?: string; required?: boolean; type?: string } = {}) => (
    <TextField
      size="small"
      fullWidth
      label={label}
      required={options.required}
      type={options.type}
      helperText={options.hint}
      disabled={busy}
      value={draft[key]}
      onChange={(event) => setDraft({ ...draft, [key]: event.target.value })}
      slotProps={options.type === "number" ? { htmlInput: { min: 1, max: 3650 } } : undefined}
    />
  );

  return (
    <form onSubmit={submit} noValidate>
      <StepTitle id="xq-startup-title">Your application certificate</StepTitle>
      <DialogContent className="xq-form-stack">
        <Typography>
          {chosen ? "Use this certificate for secure OPC UA connections." : "Create a self-signed certificate to identify Torvan to OPC UA servers."}
        </Typography>
        {error && <Alert severity="error">{error}</Alert>}
        {usable.length > 0 && (
          <TextField select size="small" fullWidth label="Application certificate" value={selected} disabled={busy} onChange={(event) => setSelected(event.target.value)} slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}>
            {usable.map((entry) => (
              <MenuItem key={entry.fileName} value={entry.fileName}>
                {entry.fileName}
              </MenuItem>
            ))}
            <MenuItem value="">Create a new certificate</MenuItem>
          </TextField>
        )}
        {chosen ? (
          <Typography variant="body2" className="xq-wrap-anywhere">{chosen.applicationUri}</Typography>
        ) : (
          <>
            {field("commonName", "Common name", { required: true })}
            {field("organization", "Organization")}
            <Accordion disableGutters>
              <AccordionSummary expandIcon={<ExpandMoreIcon />}>More certificate details</AccordionSummary>
              <AccordionDetails className="xq-form-stack">
                {field("name", "Certificate file name", { hint: "A new name; existing certificates are preserved." })}
                {field("applicationUri", "Application URI")}
                {field("dnsNames", "DNS names", { hint: "Separate with commas" })}
                {field("ipAddresses", "IP addresses", { hint: "Separate with commas" })}
                {field("validityDays", "Validity (days)", { type: "number" })}
              </AccordionDetails>
            </Accordion>
          </>
        )}
        <Typography variant="caption" className="xq-wrap-anywhere">{"Folder: " + listing.root}</Typography>
      </DialogContent>
      <DialogActions>
        <Button disabled={busy} onClick={onBack}>
          Back
        </Button>
        <Button type="submit" variant="contained" disabled={!enabled}>
          {busy ? "Setting up…" : chosen ? "Get started" : "Create & get started"}
        </Button>
      </DialogActions>
    </form>
  );
}

// Where the first-start offer stands, on the document: "open" once the start-up answer asks for
// it, "closed" once that answer wants none or the offer was completed. UI scripts wait on it
// rather than on how long the offer takes to show.
function markWelcome(state: "open" | "closed"): void {
  document.documentElement.dataset.xqWelcome = state;
}

export function StartupFlow({ bridge }: { bridge: StartupBridge }) {
  const [snapshot] = useState(() => applicationSettings());
  const [checkForUpdates, setCheckForUpdates] = useState(snapshot.checkForUpdatesOnStartup ?? true);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [currentValid, setCurrentValid] = useState(false);
  const [listing, setListing] = useState<PkiListing | undefined>();
  const [choice, setChoice] = useState<FolderChoice>("default");
  const [defaultFolder, setDefaultFolder] = useState("");
  const [customPath, setCustomPath] = useState("");
  const [loadError, setLoadError] = useState("");
  const startup = useRef<ReturnType<typeof beginApplicationStartup> | undefined>(undefined);
  const theme = useTheme();
  // The welcome's larger type is a theme of its own, made when one of the dialogs first shows:
  // in the workbench's first render, where neither is open, it would be a whole second theme
  // built for nothing drawn (and most starts never show either).
  const [drawn, setDrawn] = useState(false);
  if (!drawn && (open || loadError !== "")) setDrawn(true);
  const welcomeTheme = useMemo(() => (drawn ? firstStartTheme(theme) : undefined), [drawn, theme]);

  useEffect(() => {
    let shown = true;
    startup.current ??= beginApplicationStartup(bridge);
    void (async () => {
      try {
        const answer = await startup.current!;
        if (!shown) return;
        if (answer.storedFileProblem) setLoadError(`Error: ${answer.storedFileProblem}`);
        if (!answer.primary) {
          markWelcome("closed");
          return;
        }
        if (snapshot.welcomeCompleted === true) {
          markWelcome("closed");
          if (snapshot.checkForUpdatesOnStartup !== false) void updateStore.startCheck();
          return;
        }
        setDefaultFolder(answer.defaultPkiFolder);
        const validation = await validatePkiConfiguration(bridge, snapshot.pki ?? defaultPkiSettings());
        if (!shown) return;
        setCurrentValid(validation.valid);
        setChoice(validation.valid ? "current" : "default");
        setOpen(true);
        markWelcome("open");
      } catch (failure) {
        if (!shown) return;
        setLoadError(errorText(failure));
        markWelcome("closed");
      }
    })();
    return () => {
      shown = false;
    };
  }, [bridge, snapshot]);

  const complete: Completion = async (pki) => {
    const patch: ApplicationSettingsPatch = { welcomeCompleted: true, checkForUpdatesOnStartup: checkForUpdates };
    if (pki) {
      const validation = await validatePkiConfiguration(bridge, pki);
      if (!validation.valid) throw new Error(validation.error);
      patch.pki = pki;
      patch.clientDescription = { ...(applicationSettings().clientDescription ?? defaultClientApplicationDescription()), applicationUri: validation.applicationUri };
    }
    await saveApplicationSettings(bridge, patch);
    setOpen(false);
    markWelcome("closed");
    if (checkForUpdates) void updateStore.startCheck();
  };

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const proceed = () =>
    run(async () => {
      if (choice === "current") return complete(snapshot.pki ?? defaultPkiSettings());
      const request =
        choice === "existing"
          ? { operation: "ChoosePkiFolder" }
          : { operation: "InspectPkiStore", pkiFolderPath: choice === "default" ? defaultFolder : customPath.trim() };
      const answer = await sendPkiOperation(bridge, request);
      if (!answer.cancelled) setListing(answer);
    });

  const options: { value: FolderChoice; label: string; chip?: string }[] = [
    ...(currentValid ? [{ value: "current" as const, label: "Keep current configuration", chip: "Ready" }] : []),
    { value: "default", label: "Use the default folder", chip: currentValid ? undefined : "Recommended" },
    { value: "existing", label: "Choose an existing folder" },
    { value: "custom", label: "Create a folder elsewhere" },
  ];
  const mainDisabled = busy || (choice === "custom" && !isAbsoluteFolderPath(customPath));

  if (!welcomeTheme) return null;

  return (
    <ThemeProvider theme={welcomeTheme}>
      <Dialog open={open} aria-labelledby="xq-startup-title" fullWidth onClose={() => undefined} className="xq-startup-dialog">
        {listing ? (
          <StartupCertificateStep
            bridge={bridge}
            listing={listing}
            complete={complete}
            onBack={() => {
              setListing(undefined);
              setError("");
            }}
          />
        ) : (
          <>
            <StepTitle id="xq-startup-title">Welcome to xq\Torvan</StepTitle>
            <DialogContent className="xq-form-stack">
              <Typography>Choose a security folder, then create or select your certificate.</Typography>
              {error && <Alert severity="error">{error}</Alert>}
              <Typography component="h3" variant="subtitle1" id="xq-startup-security">
                Security configuration
              </Typography>
              <RadioGroup
                aria-labelledby="xq-startup-security"
                value={choice}
                onChange={(event) => {
                  setChoice(event.target.value as FolderChoice);
                  setError("");
                }}
              >
                {options.map((option) => (
                  <Box key={option.value} className="xq-startup-option" data-selected={String(choice === option.value)}>
                    <FormControlLabel value={option.value} disabled={busy} control={<Radio />} label={option.label} />
                    {option.chip && <Chip size="small" label={option.chip} />}
                  </Box>
                ))}
              </RadioGroup>
              {choice === "default" && <Typography variant="body2" className="xq-wrap-anywhere">{defaultFolder}</Typography>}
              {choice === "custom" && (
                <TextField
                  size="small"
                  fullWidth
                  label="New folder path"
                  helperText="Use an absolute path, including the new folder name."
                  disabled={busy}
                  value={customPath}
                  onChange={(event) => setCustomPath(event.target.value)}
                  onKeyDown={(event) => {
                    // Enter is the dialog's Continue, once the path can be used.
                    if (event.key !== "Enter" || event.nativeEvent.isComposing || mainDisabled) return;
                    event.preventDefault();
                    void proceed();
                  }}
                />
              )}
              <Box>
                <FormControlLabel control={<Checkbox checked={updateChecksAvailable() && checkForUpdates} disabled={busy || !updateChecksAvailable()} onChange={(event) => setCheckForUpdates(event.target.checked)} />} label="Check for updates on every startup" />
                <Typography variant="caption" component="div">Get a download link when a new version is available.</Typography>
              </Box>
              <Typography variant="body2">You can change these choices in Settings.</Typography>
            </DialogContent>
            <DialogActions>
              <Button disabled={busy} onClick={() => void run(() => complete(undefined))}>
                Set up later
              </Button>
              <Button variant="contained" disabled={mainDisabled} onClick={() => void proceed()}>
                {busy ? "Please wait…" : choice === "current" ? "Get started" : "Continue"}
              </Button>
            </DialogActions>
          </>
        )}
      </Dialog>
      <Dialog open={loadError !== ""} onClose={() => setLoadError("")} aria-labelledby="xq-startup-error-title">
        <DialogTitle id="xq-startup-error-title">Startup setup could not be loaded</DialogTitle>
        <DialogContent className="xq-form-stack">
          <Alert severity="error" sx={{ whiteSpace: "pre-line", overflowWrap: "anywhere" }}>
            {loadError}
          </Alert>
          <Typography>{"Restart " + "xq\\Torvan" + " to try again."}</Typography>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setLoadError("")}>Close</Button>
        </DialogActions>
      </Dialog>
    </ThemeProvider>
  );
}

export default StartupFlow;
