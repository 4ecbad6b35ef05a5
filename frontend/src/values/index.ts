// The values feature: the typed value model, its editors, the details view, the clipboard and
// the value editor pane. Other features use it through this module only.
// The typed value model and the pickers' slot, which a module drawing no editor takes from
// `model.ts` alone.
export * from "./model";
export { resolveDataType, ValueSchemaStore, useValueSchemaStore, useValueSchemas } from "./useValueSchemas";
export { TypedValueEditor } from "./TypedValueEditor";
export type { TypedValueEditorProps } from "./TypedValueEditor";
export { useNativeNumberTexts } from "./useNativeNumberTexts";
export { ScalarValueEditor, EnumerationEditor, OptionSetEditor, QualifiedNameEditor } from "./ScalarEditors";
export { ArrayShapeEditor, ArrayValueTable, ValueEditDialogStack, useValueEditDialogs } from "./ArrayEditors";
export type { ValueEditFrame } from "./ArrayEditors";
export { IncludeField, ValueFrame, ValueGroup, DataTypeField } from "./value-editor-parts";
export { StatusCodeCodeField, StatusCodeDetailsEditor, StatusCodeField, StatusDisclosure } from "./StatusCodeEditors";
export { ValueDetails, ValueDetailsDialog } from "./ValueDetails";
export { ValueClipboard } from "./ValueClipboard";
export {
  valueEncodingConverter,
  encodeValueText,
  decodeValueText,
  clipboardView,
  restorePastedDocument,
  nestedEnvelopeDocument,
  clipboardEncodings,
  clipboardFormats,
  copiesOnNativeSide,
  valueCopyMessage,
} from "./valueEncodingConverter";
export type { ClipboardEncoding, ConvertRequest, ValueEncodingConverter } from "./valueEncodingConverter";
export { writeBinaryClipboard, readBinaryClipboard, writeTextClipboard, copyValueToClipboard } from "./binary-clipboard";
export { normalizeValueJson, nativeScalarText } from "./native-values";
export { ValueEditorPane } from "./ValueEditorPane";
export { useValueEditorSurface } from "./useValueEditorSurface";
export { useTypedValueDocument, opensInSteps } from "./useTypedValueDocument";
