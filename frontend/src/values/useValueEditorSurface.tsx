// The typed value editor and its clipboard actions for a document a pane owns.
import type { ReactNode } from "react";
import { useEffect, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import { TypedValueEditor, type TypedValueEditorProps } from "./TypedValueEditor";
import { BridgeContext } from "../shared/bridge-context";
import { ValueClipboard, type ValueCopySource } from "./ValueClipboard";
import type { TypedValueDocument } from "./typed-value";
import { loadMonospaceFace } from "./monospace-face";
import { afterNextPaint } from "../shared/event-loop";

export interface ValueEditorSurfaceOptions extends Omit<TypedValueEditorProps, "document" | "value"> {
  bridge: BridgeClient | undefined;
  document: TypedValueDocument | undefined;
  value?: TypedValueEditorProps["value"];
  revision?: number;
  clipboard?: boolean;
  /** Where an unedited document was read from; a large one is copied from there. */
  copySource?: ValueCopySource;
}

export function useValueEditorSurface({
  bridge,
  document,
  value,
  revision = 0,
  clipboard = true,
  copySource,
  ...editorProps
}: ValueEditorSurfaceOptions): { editor: ReactNode; clipboardActions: ReactNode } {
  const [pastes, setPastes] = useState(0);
  // While the document is still being read, the face its editor draws in is made ready, in a
  // task of its own after the dialog's first frame.
  useEffect(() => void afterNextPaint().then(() => loadMonospaceFace()), []);
  if (!document) return { editor: null, clipboardActions: null };
  const editor = (
    <BridgeContext.Provider value={bridge}>
      <TypedValueEditor key={`${revision}:${pastes}`} document={document} value={value} {...editorProps} />
    </BridgeContext.Provider>
  );
  const clipboardActions =
    clipboard && bridge ? (
      <BridgeContext.Provider value={bridge}>
        <ValueClipboard
          bridge={bridge}
          document={value ? { ...document, value } : document}
          readOnly={editorProps.readOnly === true || !document.schemaComplete}
          source={copySource}
          onPaste={(pasted) => {
            setPastes((count) => count + 1);
            editorProps.onChange?.(pasted.value, pasted.runtimeDataTypeId, pasted.schemasById);
          }}
        />
      </BridgeContext.Provider>
    ) : null;
  return { editor, clipboardActions };
}
