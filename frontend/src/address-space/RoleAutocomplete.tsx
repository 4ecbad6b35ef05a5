// A role of a RolePermissions entry, chosen from the well-known roles and the names read from the
// server, or typed as a name or NodeId: the field itself, which RoleField loads on demand.
import Autocomplete from "@mui/material/Autocomplete";
import TextField from "@mui/material/TextField";
import { roleFieldLabel, roleOptionText, type RoleFieldProps, type RoleOption } from "./RoleField";

export function RoleAutocomplete({ roleId, options, onChange }: RoleFieldProps) {
  return (
    <Autocomplete<RoleOption, false, false, true>
      freeSolo
      size="small"
      sx={{ flex: "2 1 240px" }}
      options={options}
      value={options.find((option) => option.nodeId === roleId) ?? roleId}
      getOptionLabel={roleOptionText}
      onChange={(_event, chosen) => {
        const nodeId =
          typeof chosen === "string" ? (options.find((option) => option.name === chosen)?.nodeId ?? chosen) : chosen?.nodeId;
        if (nodeId !== undefined) onChange(nodeId.trim());
      }}
      renderInput={(params) => <TextField {...params} label={roleFieldLabel} />}
    />
  );
}
