// The namespace of a NodeId. Its Autocomplete brings MUI's positioning library, which nothing on
// the main window's first screen draws, so the field's code is a chunk of its own: the idle
// preload fetches it, and a field drawn before that shows the current namespace in a plain text
// field of the same size until the code is in.
import TextField from "@mui/material/TextField";
import { lazyField } from "../shared/lazy-pane";
import type { NamespaceFieldProps } from "../values/model";
import { currentNamespaceOption, namespaceOptionText, namespaceOptions } from "./namespace-colors";
import { useNamespaceArray } from "./namespace-array";

function NamespaceFieldPlaceholder({ value, disabled = false, label = "Namespace" }: NamespaceFieldProps) {
  const entries = useNamespaceArray();
  const text = namespaceOptionText(currentNamespaceOption(namespaceOptions(entries), value));
  return (
    <TextField fullWidth label={label} value={text} disabled={disabled} slotProps={{ htmlInput: { readOnly: true } }} />
  );
}

/** `NamespaceField.load()` resolves once a NamespaceField draws its field at once, without the placeholder. */
export const NamespaceField = lazyField(
  () => import("./NamespaceAutocomplete").then((module) => module.NamespaceAutocomplete),
  NamespaceFieldPlaceholder,
);
