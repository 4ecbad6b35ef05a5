// The small widgets that panes share wherever they show or accept address-space nodes.
import {
  createContext,
  useCallback,
  useContext,
  useMemo,
  useState,
  useSyncExternalStore,
  type DragEvent,
  type KeyboardEvent,
  type ReactNode,
  type SyntheticEvent,
} from "react";
import Autocomplete from "@mui/material/Autocomplete";
import Box from "@mui/material/Box";
import TextField from "@mui/material/TextField";
import { createSvgIcon } from "@mui/material/utils";
import AccountTreeOutlined from "@mui/icons-material/AccountTreeOutlined";
import CategoryOutlined from "@mui/icons-material/CategoryOutlined";
import FolderOutlined from "@mui/icons-material/FolderOutlined";
import HelpOutlineOutlined from "@mui/icons-material/HelpOutlineOutlined";
import LabelOutlined from "@mui/icons-material/LabelOutlined";
import LinkOutlined from "@mui/icons-material/LinkOutlined";
import PlayCircleOutlined from "@mui/icons-material/PlayCircleOutlined";
import { useDraftError } from "../shared/components/draft-errors";
import {
  currentNamespaceOption,
  filterNamespaceOptions,
  folderTypeId,
  namespaceFieldError,
  namespaceOptionText,
  namespaceOptions,
  nodeClassName,
  parseNamespaceText,
  type NamespaceEntry,
} from "./namespace-colors";

export {
  namespaceColorPalette,
  namespaceRowColors,
  nodeNamespaceColor,
  standardNamespace,
  withStandardNamespaceColor,
} from "./namespace-colors";
import type { NamespaceFieldProps } from "../values";

export type { NamespaceFieldProps };
export type { NamespaceColorRule, NamespaceEntry, RowColors } from "./namespace-colors";

// The icon set has no cube in this version; an isometric cube outline in the same style.
export const DeployedCodeOutlined = createSvgIcon(
  <path d="M12 2 3 7v10l9 5 9-5V7zm0 2.3L18.7 8 12 11.7 5.3 8zM5 9.7l6 3.3v6.7l-6-3.3zm8 3.3 6-3.3v6.6l-6 3.4z" />,
  "DeployedCodeOutlined",
);

const glyphsByNodeClass: Readonly<Record<number, typeof LabelOutlined>> = {
  1: DeployedCodeOutlined,
  8: DeployedCodeOutlined,
  2: LabelOutlined,
  16: LabelOutlined,
  4: PlayCircleOutlined,
  32: LinkOutlined,
  64: CategoryOutlined,
  128: AccountTreeOutlined,
};

const typeNodeClasses = new Set([8, 16]);

export interface NodeClassIconProps {
  node: { readonly nodeClass: number; readonly typeDefinitionId?: string };
}

/** The node-class icon of trees and lists; decorative, the row carries the node's name. */
export function NodeClassIcon({ node }: NodeClassIconProps) {
  const folder = node.typeDefinitionId === folderTypeId;
  const Glyph = glyphsByNodeClass[node.nodeClass] ?? HelpOutlineOutlined;
  return (
    <span
      className="xq-tree-icon"
      data-class={node.nodeClass}
      title={folder ? "Folder" : nodeClassName(node.nodeClass)}
      aria-hidden="true"
    >
      {folder ? (
        <FolderOutlined className="xq-folder-icon" />
      ) : (
        <>
          <Glyph className="xq-node-glyph" />
          {typeNodeClasses.has(node.nodeClass) && <span className="xq-node-type-badge">T</span>}
        </>
      )}
    </span>
  );
}

function swallow(event: SyntheticEvent) {
  event.preventDefault();
  event.stopPropagation();
}

function refuseDrop(event: DragEvent) {
  swallow(event);
  event.dataTransfer.dropEffect = "none";
}

export function DisconnectedOverlay() {
  return (
    <Box
      className="xq-disconnected-overlay"
      aria-hidden="true"
      title="Connect to an OPC UA server to use this area"
      onClick={swallow}
      onContextMenu={swallow}
      onDragOver={refuseDrop}
      onDrop={swallow}
    />
  );
}

/** A pane area that cannot be used, and says so on hover, while no server is connected. */
export function ConnectionArea({ connected, children }: { connected: boolean; children?: ReactNode }) {
  return (
    <Box className="xq-connection-area" aria-disabled={!connected}>
      <div className="xq-connection-area-content" inert={!connected}>
        {children}
      </div>
      {!connected && <DisconnectedOverlay />}
    </Box>
  );
}

export interface NamespaceArraySource {
  subscribeNamespaceArray(listener: () => void): () => void;
  peekNamespaceArray(): readonly NamespaceEntry[] | undefined;
}

const noNamespaces: readonly NamespaceEntry[] = Object.freeze([]);
const NamespaceArrayContext = createContext<readonly NamespaceEntry[]>(noNamespaces);

export function NamespaceArrayProvider({
  cache,
  enabled,
  children,
}: {
  cache: NamespaceArraySource;
  enabled: boolean;
  children?: ReactNode;
}) {
  const subscribe = useCallback((listener: () => void) => cache.subscribeNamespaceArray(listener), [cache]);
  const peek = useCallback(() => cache.peekNamespaceArray(), [cache]);
  const cached = useSyncExternalStore(subscribe, peek);
  const entries = enabled && cached !== undefined ? cached : noNamespaces;
  return <NamespaceArrayContext.Provider value={entries}>{children}</NamespaceArrayContext.Provider>;
}

/** The namespace array the nearest provider offers (empty while disconnected). */
export function useNamespaceArray(): readonly NamespaceEntry[] {
  return useContext(NamespaceArrayContext);
}


export function NamespaceField({ value, onChange, disabled = false, label = "Namespace" }: NamespaceFieldProps) {
  const entries = useContext(NamespaceArrayContext);
  const options = useMemo(() => namespaceOptions(entries), [entries]);
  const current = currentNamespaceOption(options, value);
  const currentText = namespaceOptionText(current);
  const [typed, setTyped] = useState("");
  const [editing, setEditing] = useState(false);
  const [errorShown, setErrorShown] = useState(false);

  const text = editing ? typed : currentText;
  const invalid = editing && parseNamespaceText(typed, options) === undefined;
  const showError = !disabled && errorShown && invalid;
  useDraftError(!disabled && invalid ? namespaceFieldError : undefined);

  const commit = (index: number | undefined) => {
    if (index === undefined) {
      setErrorShown(true);
      return;
    }
    setEditing(false);
    setErrorShown(false);
    onChange(index);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !editing) return;
    // The Escape belongs to the field while it holds a draft; a dialog around it stays open.
    event.stopPropagation();
    setEditing(false);
    setErrorShown(false);
  };

  return (
    <Autocomplete<NamespaceEntry, false, true, true>
      freeSolo
      disableClearable
      selectOnFocus
      handleHomeEndKeys
      forcePopupIcon
      fullWidth
      disabled={disabled}
      options={options}
      value={current}
      inputValue={text}
      filterOptions={(all) => filterNamespaceOptions(all, text, editing, current)}
      getOptionLabel={(option) => (typeof option === "string" ? option : namespaceOptionText(option))}
      getOptionKey={(option) => (typeof option === "string" ? option : option.index)}
      isOptionEqualToValue={(option, selected) => typeof selected !== "string" && option.index === selected.index}
      onInputChange={(_event, nextText, reason) => {
        if (reason !== "input") return;
        setTyped(nextText);
        setEditing(true);
        setErrorShown(false);
      }}
      onChange={(_event, chosen) => {
        commit(typeof chosen === "string" ? parseNamespaceText(chosen, options) : chosen.index);
      }}
      onBlur={() => {
        if (editing) commit(parseNamespaceText(typed, options));
      }}
      onKeyDown={onKeyDown}
      slotProps={{ popper: { placement: "bottom-start", className: "xq-namespace-popper" } }}
      renderOption={({ key, ...props }, option) => (
        <li key={key} {...props} className={`${props.className ?? ""} xq-namespace-option`}>
          <span className="xq-mono xq-namespace-option-index">{option.index}</span>
          <span className="xq-namespace-option-uri">{option.uri === "" ? "Unknown namespace" : option.uri}</span>
        </li>
      )}
      renderInput={(params) => (
        <TextField
          {...params}
          label={label}
          error={showError}
          helperText={showError ? namespaceFieldError : undefined}
          slotProps={{
            ...params.slotProps,
            htmlInput: {
              ...params.slotProps.htmlInput,
              className: `${params.slotProps.htmlInput.className ?? ""} xq-ellipsis`,
              title: current.uri !== "" ? current.uri : `Namespace ${value} is not in the cached NamespaceArray`,
            },
          }}
        />
      )}
    />
  );
}
