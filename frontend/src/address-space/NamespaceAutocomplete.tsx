// The namespace of a NodeId, chosen from the connected server's namespace array or typed as its
// index or URI: the field itself, which NamespaceField loads on demand.
import Autocomplete from "@mui/material/Autocomplete";
import TextField from "@mui/material/TextField";
import { useMemo, useState, type KeyboardEvent } from "react";
import { useDraftError } from "../shared/components/draft-errors";
import type { NamespaceFieldProps } from "../values/model";
import {
  currentNamespaceOption,
  filterNamespaceOptions,
  namespaceFieldError,
  namespaceOptionText,
  namespaceOptions,
  parseNamespaceText,
  type NamespaceEntry,
} from "./namespace-colors";
import { useNamespaceArray } from "./namespace-array";

export function NamespaceAutocomplete({ value, onChange, disabled = false, label = "Namespace" }: NamespaceFieldProps) {
  const entries = useNamespaceArray();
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
