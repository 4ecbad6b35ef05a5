// The dialog that saves the connected server's information model as NodeSet2 files. The native
// side does the work and reports its stages; the dialog chooses what to export, follows the
// stages and shows what was written.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import LinearProgress from "@mui/material/LinearProgress";
import Radio from "@mui/material/Radio";
import RadioGroup from "@mui/material/RadioGroup";
import Typography from "@mui/material/Typography";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { BridgeNotification, CommandResult } from "../bridge/messages";
import { SectionTitle, StandardDialog } from "../shared/components";
import {
  exportParameters,
  exportTimeoutMilliseconds,
  exportableNamespaces,
  finishedSummary,
  isFinal,
  moreFiles,
  moreWarnings,
  phaseAfterResult,
  phaseOf,
  progressPercent,
  progressText,
  setupPhase,
  warningNotice,
  type ExportForm,
  type ExportPhase,
  type NamespaceRow,
} from "./export-model";

export interface ExportBridge {
  sendCommand(command: string, params?: Record<string, unknown>, timeoutMilliseconds?: number): Promise<CommandResult>;
  subscribeNotifications(listener: (notification: BridgeNotification) => void): () => void;
}

export interface ExportNamespaceCache {
  peekNamespaceArray(): readonly NamespaceRow[] | undefined;
  namespaceArray(): Promise<readonly NamespaceRow[]>;
}

export interface InformationModelExportDialogProps {
  open: boolean;
  bridge: ExportBridge;
  cache: ExportNamespaceCache;
  enabled: boolean;
  onClose: () => void;
}

const running = (phase: ExportPhase) => !isFinal(phase);

export function InformationModelExportDialog({ open, bridge, cache, enabled, onClose }: InformationModelExportDialogProps) {
  const [namespaces, setNamespaces] = useState<NamespaceRow[]>(() => exportableNamespaces(cache.peekNamespaceArray() ?? []));
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  const [loadError, setLoadError] = useState("");
  const [content, setContent] = useState<ExportForm["content"]>("types");
  const [includeInstanceValues, setIncludeInstanceValues] = useState(true);
  const [includeMetadata, setIncludeMetadata] = useState(false);
  const [includeAccessAttributes, setIncludeAccessAttributes] = useState(false);
  const [moreOptions, setMoreOptions] = useState(false);
  const [phase, setPhase] = useState<ExportPhase>(setupPhase);
  const [warningsShown, setWarningsShown] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!open || !enabled) return;
    let current = true;
    setLoadError("");
    cache.namespaceArray().then(
      (entries) => {
        if (!current) return;
        const listed = exportableNamespaces(entries);
        setNamespaces(listed);
        setSelection(new Set(listed.map((entry) => entry.uri)));
      },
      (error: unknown) => {
        if (current) setLoadError(error instanceof Error ? error.message : String(error));
      },
    );
    return () => {
      current = false;
    };
  }, [open, enabled, cache]);

  const form: ExportForm = { selection, content, includeInstanceValues, includeMetadata, includeAccessAttributes };

  const runExport = async () => {
    setWarningsShown(false);
    const params = exportParameters(form, namespaces);
    let shown: ExportPhase = { kind: "choosing" };
    let final: ExportPhase | undefined;
    const show = (next: ExportPhase) => {
      shown = next;
      if (mounted.current) setPhase(next);
    };
    show(shown);
    const stop = bridge.subscribeNotifications((notification) => {
      if (notification.type !== "informationModelExport") return;
      const next = phaseOf(notification);
      show(next);
      if (isFinal(next)) final = next;
    });
    try {
      const answer = await bridge.sendCommand("exportInformationModel", params, exportTimeoutMilliseconds);
      show(phaseAfterResult(shown, final, answer.statusCode, answer.statusCodeName));
    } catch (error) {
      show({ kind: "failed", message: error instanceof Error ? error.message : String(error) });
    } finally {
      stop();
    }
  };

  const cancelExport = () => {
    bridge.sendCommand("cancelInformationModelExport", {}).catch(() => undefined);
  };

  const close = () => {
    if (running(phase)) return;
    onClose();
  };

  const toggle = (uri: string, checked: boolean) =>
    setSelection((current) => {
      const next = new Set(current);
      if (checked) next.add(uri);
      else next.delete(uri);
      return next;
    });

  let body;
  let actions: { apply: string; applyDisabled?: boolean; onApply: () => void; leading?: ReactNode; cancel?: boolean };
  switch (phase.kind) {
    case "setup":
      body = (
        <SetupForm
          enabled={enabled}
          namespaces={namespaces}
          selection={selection}
          loadError={loadError}
          content={content}
          includeInstanceValues={includeInstanceValues}
          includeMetadata={includeMetadata}
          includeAccessAttributes={includeAccessAttributes}
          moreOptions={moreOptions}
          onSelectAll={() => setSelection(new Set(namespaces.map((entry) => entry.uri)))}
          onSelectNone={() => setSelection(new Set())}
          onToggle={toggle}
          onContent={setContent}
          onInstanceValues={setIncludeInstanceValues}
          onMetadata={setIncludeMetadata}
          onAccessAttributes={setIncludeAccessAttributes}
          onMoreOptions={() => setMoreOptions((shown) => !shown)}
        />
      );
      actions = {
        apply: "Export\u2026",
        applyDisabled: !enabled || exportParameters(form, namespaces).namespaces.length === 0,
        onApply: () => void runExport(),
        cancel: true,
      };
      break;
    case "choosing":
    case "crawling":
    case "writing": {
      const percent = progressPercent(phase);
      body = (
        <Box className="xq-model-export-progress">
          <Typography variant="body2" role="status">
            {progressText(phase)}
          </Typography>
          <LinearProgress
            aria-label="Export progress"
            variant={percent === undefined ? "indeterminate" : "determinate"}
            value={percent}
          />
        </Box>
      );
      actions = { apply: "Cancel Export", applyDisabled: phase.kind !== "crawling", onApply: cancelExport };
      break;
    }
    case "finished": {
      const more = moreWarnings(phase.warningCount, phase.warnings.length);
      const moreFileNames = moreFiles(phase.fileCount, phase.files.length);
      body = (
        <Box className="xq-model-export-result">
          <Typography variant="body2">{finishedSummary(phase.nodeCount, phase.fileCount)}</Typography>
          <Typography variant="body2" className="xq-model-export-directory">
            {phase.directory}
          </Typography>
          <ul aria-label="Exported files" className="xq-model-export-list">
            {phase.files.map((file) => (
              <li key={file}>{file}</li>
            ))}
            {moreFileNames && <li>{moreFileNames}</li>}
          </ul>
          {phase.warningCount > 0 && (
            <Alert
              severity="warning"
              action={
                <Button size="small" color="inherit" onClick={() => setWarningsShown((shown) => !shown)}>
                  {warningsShown ? "Hide" : "Show"}
                </Button>
              }
            >
              {warningNotice(phase.warningCount)}
            </Alert>
          )}
          {phase.warningCount > 0 && warningsShown && (
            <ul aria-label="Export warnings" className="xq-model-export-list">
              {phase.warnings.map((warning, index) => (
                <li key={index}>{warning}</li>
              ))}
              {more && <li>{more}</li>}
            </ul>
          )}
        </Box>
      );
      actions = {
        apply: "Done",
        onApply: onClose,
        leading: (
          <>
            <Button
              onClick={() =>
                void bridge.sendCommand("revealInformationModelExport", { directory: phase.directory }).catch(() => undefined)
              }
            >
              Show in Folder
            </Button>
            <Button onClick={() => setPhase(setupPhase)}>Export Again</Button>
          </>
        ),
      };
      break;
    }
    case "failed":
      body = <Alert severity="error">{phase.message}</Alert>;
      actions = {
        apply: "Close",
        onApply: onClose,
        leading: <Button onClick={() => setPhase(setupPhase)}>Back</Button>,
      };
      break;
  }

  return (
    <StandardDialog
      open={open}
      title="Export Information Model"
      onClose={close}
      applyLabel={actions.apply}
      applyDisabled={actions.applyDisabled}
      onApply={actions.onApply}
      showCancel={actions.cancel === true}
      leadingActions={actions.leading}
      maxWidth="md"
      fullWidth
    >
      {body}
    </StandardDialog>
  );
}

interface SetupFormProps {
  enabled: boolean;
  namespaces: readonly NamespaceRow[];
  selection: ReadonlySet<string>;
  loadError: string;
  content: ExportForm["content"];
  includeInstanceValues: boolean;
  includeMetadata: boolean;
  includeAccessAttributes: boolean;
  moreOptions: boolean;
  onSelectAll: () => void;
  onSelectNone: () => void;
  onToggle: (uri: string, checked: boolean) => void;
  onContent: (content: ExportForm["content"]) => void;
  onInstanceValues: (checked: boolean) => void;
  onMetadata: (checked: boolean) => void;
  onAccessAttributes: (checked: boolean) => void;
  onMoreOptions: () => void;
}

function SetupForm(props: SetupFormProps) {
  const intro = <Typography variant="body2">Writes one NodeSet2 XML file per namespace.</Typography>;
  if (!props.enabled) {
    return (
      <>
        {intro}
        <Alert severity="info">Connect to a server to export its information model.</Alert>
      </>
    );
  }
  const instances = props.content === "instances";
  return (
    <>
      {intro}
      <SectionTitle
        title="Namespaces"
        actions={
          <>
            <Button size="small" onClick={props.onSelectAll}>
              All
            </Button>
            <Button size="small" onClick={props.onSelectNone}>
              None
            </Button>
          </>
        }
      />
      <div role="group" aria-label="Namespaces to export" className="xq-model-export-namespaces xq-scroll">
        {props.namespaces.length === 0 && props.loadError === "" && (
          <Typography variant="body2">{"Reading the namespace table\u2026"}</Typography>
        )}
        {props.namespaces.map((entry) => (
          <FormControlLabel
            key={entry.uri}
            className="xq-model-export-namespace"
            control={
              <Checkbox
                size="small"
                checked={props.selection.has(entry.uri)}
                onChange={(event) => props.onToggle(entry.uri, event.target.checked)}
              />
            }
            label={
              <span className="xq-namespace-option">
                <span className="xq-namespace-option-index">{entry.index}</span>
                <span className="xq-namespace-option-uri">{entry.uri}</span>
              </span>
            }
          />
        ))}
      </div>
      {props.loadError !== "" && <Alert severity="error">{props.loadError}</Alert>}
      <SectionTitle title="Content" />
      <RadioGroup
        aria-label="Content"
        value={props.content}
        onChange={(event) => props.onContent(event.target.value as ExportForm["content"])}
      >
        <FormControlLabel value="types" control={<Radio size="small" />} label="Types only" />
        <FormControlLabel value="instances" control={<Radio size="small" />} label="Types and instances" />
      </RadioGroup>
      <FormControlLabel
        label="Include instance values"
        control={
          <Checkbox
            size="small"
            disabled={!instances}
            checked={instances && props.includeInstanceValues}
            onChange={(event) => props.onInstanceValues(event.target.checked)}
          />
        }
      />
      <Box>
        <Button size="small" aria-expanded={props.moreOptions} onClick={props.onMoreOptions}>
          More options
        </Button>
      </Box>
      {props.moreOptions && (
        <>
          <FormControlLabel
            label="Include NamespaceMetadata and dictionaries"
            control={
              <Checkbox size="small" checked={props.includeMetadata} onChange={(event) => props.onMetadata(event.target.checked)} />
            }
          />
          <FormControlLabel
            label="Include RolePermissions and AccessRestrictions"
            control={
              <Checkbox
                size="small"
                checked={props.includeAccessAttributes}
                onChange={(event) => props.onAccessAttributes(event.target.checked)}
              />
            }
          />
        </>
      )}
    </>
  );
}
