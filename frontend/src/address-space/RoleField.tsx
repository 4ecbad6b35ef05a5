// The role of a RolePermissions entry. Its Autocomplete brings MUI's positioning library, which
// the main window's first screen does not draw, so the field's code is a chunk of its own; until
// it is in, the role shows in a plain text field of the same size.
import TextField from "@mui/material/TextField";
import { lazyField } from "../shared/lazy-pane";

export interface RoleOption {
  nodeId: string;
  name: string;
}

export interface RoleFieldProps {
  roleId: string;
  options: RoleOption[];
  onChange: (nodeId: string) => void;
}

export const roleFieldLabel = "Role (name or NodeId)";

export function roleOptionText(option: RoleOption | string): string {
  return typeof option === "string" ? option : option.name + " · " + option.nodeId;
}

function RoleFieldPlaceholder({ roleId, options }: RoleFieldProps) {
  return (
    <TextField
      size="small"
      sx={{ flex: "2 1 240px" }}
      label={roleFieldLabel}
      value={roleOptionText(options.find((option) => option.nodeId === roleId) ?? roleId)}
      slotProps={{ htmlInput: { readOnly: true } }}
    />
  );
}

/** `RoleField.load()` resolves once a RoleField draws its field at once, without the placeholder. */
export const RoleField = lazyField(
  () => import("./RoleAutocomplete").then((module) => module.RoleAutocomplete),
  RoleFieldPlaceholder,
);
