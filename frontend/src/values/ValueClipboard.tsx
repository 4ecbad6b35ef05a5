// Copy and Paste buttons with their format menus and the Paste dialog.
import Button from "@mui/material/Button";
import ButtonGroup from "@mui/material/ButtonGroup";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useEffect, useMemo, useRef, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { ChoiceMenu, DialogMadeAhead, StandardDialog, useDraftValidity, type ChoiceRow } from "../shared/components";
import { base64ToBytes } from "./integer-semantic";
import {
  copyStandaloneValueToClipboard,
  copyValueToClipboard,
  readClipboardForPaste,
  writeBinaryClipboard,
  writeTextClipboard,
  type PasteClipboardContent,
} from "./binary-clipboard";
import type { ExportFormat, TypedValueDocument } from "./typed-value";
import {
  clipboardEncodings,
  clipboardFormats,
  clipboardView,
  copiesOnNativeSide,
  copyChoiceProblem,
  decodeValueText,
  encodeValueText,
  heldValueToken,
  restorePastedDocument,
  standaloneCopyLimitMessage,
  standaloneNativeCopyJson,
  valueCopyMessage,
  xmlMatrixProblem,
  type ClipboardEncoding,
} from "./valueEncodingConverter";

/** The node attribute a document was read from, unedited: a large one is copied from there. */
export interface ValueCopySource {
  nodeId: string;
  attributeId: number;
  /** The part a monitored item reads; the whole value without it. */
  indexRange?: string;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const encodingLabel = (encoding: ClipboardEncoding) => clipboardEncodings.find((entry) => entry.value === encoding)?.label ?? encoding;
const formatLabel = (format: ExportFormat) => clipboardFormats.find((entry) => entry.value === format)?.label ?? format;

export function ValueClipboard({
  bridge,
  document,
  readOnly = false,
  source,
  onPaste,
}: {
  bridge: BridgeClient;
  document: TypedValueDocument;
  readOnly?: boolean;
  source?: ValueCopySource;
  onPaste: (document: TypedValueDocument) => void;
}) {
  const draftValid = useDraftValidity();
  const [menu, setMenu] = useState<{ kind: "copy" | "paste"; anchor: HTMLElement } | undefined>(undefined);
  const [copying, setCopying] = useState(false);
  const [caption, setCaption] = useState<string | undefined>(undefined);
  const [paste, setPaste] = useState<{ format: ExportFormat; encoding: ClipboardEncoding } | undefined>(undefined);
  const view = clipboardView(document);
  const single = view.formats.length === 1;

  const copy = async (format: ExportFormat, encoding: ClipboardEncoding) => {
    setMenu(undefined);
    setCopying(true);
    setCaption(undefined);
    try {
      const dataTypeId = view.document.runtimeDataTypeId || view.document.dataTypeId;
      // A standalone value pasted from content the native side held, unchanged, is copied from
      // there: its JSON, megabytes, is then not even written here. A node's value is encoded as
      // a node's, which the standalone Copy is not.
      const valueToken = source || !view.document.standalone ? undefined : heldValueToken(view.document.value);
      const standaloneJson = source || valueToken !== undefined ? undefined : standaloneNativeCopyJson(view.document);
      if (source && copiesOnNativeSide(view.document)) {
        // Its whole text would not fit through the page (nor may a preview stand for it).
        const { indexRange, ...node } = source;
        await copyValueToClipboard({ ...node, ...(indexRange ? { indexRange } : {}), dataTypeId, format, encoding }, valueCopyMessage);
      } else if (standaloneJson !== undefined || valueToken !== undefined) {
        // Its encoded text may be more than the page may put on the clipboard itself.
        const problem = encoding === "xml" ? xmlMatrixProblem(view.document, format) : undefined;
        if (problem) throw new Error(problem);
        const document = view.document;
        const valueJson = standaloneJson ?? (() => valueJsonTransport(document.value));
        await copyStandaloneValueToClipboard(
          { valueJson, dataTypeId, format, encoding, ...(valueToken !== undefined ? { valueToken } : {}) },
          valueCopyMessage,
          standaloneCopyLimitMessage,
        );
      } else {
        if (view.document.preview) throw new Error("Only the first part of this value is here: open it in the value editor to copy all of it.");
        const text = await encodeValueText(bridge, view.document, format, encoding);
        if (encoding === "binary") await writeBinaryClipboard(text);
        else await writeTextClipboard(text);
      }
      setCaption("Copied");
    } catch (error) {
      setCaption(messageOf(error));
    } finally {
      setCopying(false);
    }
  };

  const rows = (kind: "copy" | "paste"): ChoiceRow[] =>
    clipboardEncodings.map((encoding) => ({
      id: encoding.value,
      label: encoding.label,
      choices: view.formats.map((format) => {
        const problem = kind === "copy" ? copyChoiceProblem(view.document, format, encoding.value) : undefined;
        return {
          id: format,
          label: single ? encoding.label : formatLabel(format),
          accessibleLabel: single ? encoding.label : `${formatLabel(format)} as ${encoding.label}`,
          disabled: problem !== undefined,
          title: problem,
          onSelect: () => {
            if (kind === "copy") void copy(format, encoding.value);
            else {
              setMenu(undefined);
              setPaste({ format, encoding: encoding.value });
            }
          },
        };
      }),
    }));

  return (
    <div className="xq-value-clipboard">
      <ButtonGroup size="small" variant="outlined" aria-label="Value clipboard">
        <Button disabled={copying || !draftValid} onClick={(event) => setMenu({ kind: "copy", anchor: event.currentTarget })}>
          Copy
        </Button>
        {!readOnly && (
          <Button disabled={copying} onClick={(event) => setMenu({ kind: "paste", anchor: event.currentTarget })}>
            Paste
          </Button>
        )}
      </ButtonGroup>
      {menu && (
        <ChoiceMenu
          anchorEl={menu.anchor}
          onClose={() => setMenu(undefined)}
          label={menu.kind === "copy" ? "Copy formats" : "Paste formats"}
          rows={rows(menu.kind)}
          showRowLabels={!single}
        />
      )}
      {copying && (
        <Typography variant="caption" className="xq-value-clipboard-busy" role="status" color="text.secondary">
          Copying…
        </Typography>
      )}
      {caption && (
        <Typography variant="caption" className="xq-value-clipboard-caption" role="status">
          {caption}
        </Typography>
      )}
      {!readOnly && <DialogMadeAhead />}
      {paste && (
        <PasteDialog
          bridge={bridge}
          document={document}
          format={paste.format}
          encoding={paste.encoding}
          showFormat={!single}
          onClose={() => setPaste(undefined)}
          onPaste={(pasted) => {
            setPaste(undefined);
            onPaste(pasted);
          }}
        />
      )}
    </div>
  );
}

// A text field lays out all of its text whenever it renders, which takes seconds for the
// megabytes a large array pastes as; beyond this length the field shows the start of the text,
// read-only, and the whole text is still what is decoded.
export const pasteFieldTextLimit = 65536;
const pastePreviewCharacters = 16384;
// The most rows the field grows to; a preview, always longer, has them from the start, in a
// plain text area: the kit's self-sizing one lays out a copy of its text to measure it, thrice
// as the clipboard's answer arrives (a third of a second for a 16 K preview).
const pasteFieldRows = 16;
// WebKit takes over a tenth of a second to wrap one unbroken line of 16 K characters, as
// Base64 is, and a quarter of that to lay out the same text in lines it need not wrap: a field
// the user cannot edit shows its text in lines of this many characters (Base64's usual line)
// and does not wrap them. Only what the field shows is broken; what is pasted is the text or
// the held content as it was read.
export const pastePreviewColumns = 76;
// The monospace face's character variants, as the page's monospace text has them.
const previewFontFeatures = '"cv02" 1, "cv03" 1, "cv06" 1, "cv10" 1';

/** The text in lines of at most `columns` characters, its own line breaks kept, no character split. */
export function previewLines(text: string, columns = pastePreviewColumns): string {
  const lines: string[] = [];
  for (const line of text.split("\n")) {
    let start = 0;
    while (line.length - start > columns) {
      let end = start + columns;
      // A character outside the basic plane is two units: keep them on one line.
      const code = line.charCodeAt(end - 1);
      if (code >= 0xd800 && code <= 0xdbff) end -= 1;
      lines.push(line.slice(start, end));
      start = end;
    }
    lines.push(line.slice(start));
  }
  return lines.join("\n");
}

function PasteDialog({
  bridge,
  document,
  format,
  encoding,
  showFormat,
  onClose,
  onPaste,
}: {
  bridge: BridgeClient;
  document: TypedValueDocument;
  format: ExportFormat;
  encoding: ClipboardEncoding;
  showFormat: boolean;
  onClose: () => void;
  onPaste: (document: TypedValueDocument) => void;
}) {
  const binary = encoding === "binary";
  // Content larger than the field shows stays on the native side; `text` is then its first part.
  const [content, setContent] = useState<PasteClipboardContent>({ text: "" });
  const text = content.text;
  const held = content.token !== undefined;
  const [error, setError] = useState<string | undefined>(undefined);
  const [pasting, setPasting] = useState(false);
  const readSequence = useRef(0);
  const readClipboard = () => {
    const request = ++readSequence.current;
    setError(undefined);
    readClipboardForPaste(binary).then(
      (read) => {
        if (request === readSequence.current) setContent(read);
      },
      (failure: unknown) => {
        // An unreadable text clipboard just leaves the field for the user to fill.
        if (request === readSequence.current && binary) setError(messageOf(failure));
      },
    );
  };
  useEffect(() => {
    readClipboard();
    return () => {
      readSequence.current += 1;
    };
    // Read once when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const blank = !held && !/\S/.test(text);
  const run = async () => {
    if (pasting || blank) return;
    setPasting(true);
    setError(undefined);
    try {
      const view = clipboardView(document);
      const size = content.size ?? 0;
      // Base64 text counts only without its white space, which the native side takes out.
      const characters = binary ? Math.ceil(size / 3) * 4 : encoding === "base64" ? undefined : size;
      const pasted = content.token !== undefined ? { token: content.token, ...(characters !== undefined ? { characters } : {}) } : text;
      const decoded = await decodeValueText(bridge, view.document, pasted, format, encoding);
      onPaste(restorePastedDocument(document, view, decoded));
    } catch (failure) {
      setError(messageOf(failure));
      setPasting(false);
    }
  };
  const label = binary ? "Binary data (Base64 preview)" : `Paste ${encodingLabel(encoding)}`;
  const placeholderEncoding = encoding === "base64" ? "Base64" : encodingLabel(encoding);
  const byteCount = useMemo(() => {
    if (!binary || text === "") return undefined;
    if (held) return content.size;
    try {
      return base64ToBytes(text.replace(/\s+/g, "")).length;
    } catch {
      return undefined;
    }
  }, [binary, text, held, content.size]);
  const characters = held ? (content.characters ?? text.length) : text.length;
  const preview = held || text.length > pasteFieldTextLimit;
  const readOnly = binary || preview;
  const shown = useMemo(() => {
    if (preview) return `${previewLines(text.slice(0, pastePreviewCharacters))}…`;
    return readOnly ? previewLines(text) : text;
  }, [text, preview, readOnly]);
  const note =
    byteCount !== undefined
      ? `${byteCount} bytes from the clipboard`
      : preview
        ? `${characters.toLocaleString("en-US")} characters from the clipboard; the field shows the first ${pastePreviewCharacters.toLocaleString("en-US")}`
        : undefined;
  return (
    <StandardDialog
      open
      title={["Paste", showFormat ? formatLabel(format) : undefined, encodingLabel(encoding)].filter(Boolean).join(" ")}
      applyLabel="Paste"
      applyDisabled={pasting || blank}
      busy={pasting}
      onApply={() => void run()}
      onClose={onClose}
      leadingActions={binary ? <Button onClick={readClipboard}>Read clipboard</Button> : undefined}
      maxWidth="md"
      fullWidth
    >
      <TextField
        multiline
        {...(preview ? { rows: pasteFieldRows } : { minRows: 6, maxRows: pasteFieldRows })}
        fullWidth
        // Shaping 16 K characters with the face's kerning and contextual alternates takes WebKit
        // four times as long as laying them out on a plain grid, which is also what a block of
        // Base64 should look like.
        sx={
          readOnly
            ? { "& .MuiInputBase-input.xq-mono": { fontFeatureSettings: previewFontFeatures, fontKerning: "none", fontVariantLigatures: "none" } }
            : undefined
        }
        value={shown}
        placeholder={binary ? "Read binary data from the clipboard" : `Paste ${placeholderEncoding} here`}
        error={error !== undefined}
        helperText={error ?? note}
        slotProps={{
          ...(preview ? { input: { inputComponent: "textarea" } } : {}),
          htmlInput: { readOnly, className: "xq-mono", spellCheck: false, "aria-label": label, ...(readOnly ? { wrap: "off" } : {}) },
        }}
        onChange={(event) => {
          readSequence.current += 1;
          setContent({ text: event.target.value });
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            void run();
          }
        }}
      />
    </StandardDialog>
  );
}
