// The RolePermissions list of a node: which role may do what. Editable for RolePermissions when
// the server allows it, always read-only for the user's own UserRolePermissions.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useEffect, useMemo, useState } from "react";
import {
  newRolePermission,
  permissionsSemantic,
  readRoleNames,
  rolePermissionEntries,
  setRolePermissionPermissions,
  setRolePermissionRoleId,
  wellKnownRoleName,
} from "./node-details";
import type { OperationSender } from "./node-selection";
import { useDraftError } from "../shared/components/draft-errors";
import { RoleField, type RoleOption } from "./RoleField";
import { emptyRolePermissionsText, rolePermissionsProblem } from "./role-permission-rules";

export interface RolePermissionsEditorProps {
  value: unknown;
  readOnly: boolean;
  bridge?: OperationSender;
  onChange?: (value: unknown[]) => void;
}

const wellKnownRoleIds = ["i=15644", "i=15656", "i=15668", "i=15680", "i=15692", "i=15704", "i=15716", "i=16036"];

function permissionBits(permissions: number | string): number {
  const number = typeof permissions === "number" ? permissions : Number(permissions);
  return Number.isFinite(number) ? number >>> 0 : 0;
}

export function RolePermissionsEditor({ value, readOnly, bridge, onChange }: RolePermissionsEditorProps) {
  const list = Array.isArray(value) ? value : value === null ? [] : undefined;
  const entries = useMemo(() => rolePermissionEntries(list ?? []), [list]);
  const roleIds = entries.map((entry) => entry.roleId);
  const problem = list === undefined ? rolePermissionsProblem(value, []) : rolePermissionsProblem(list, roleIds);
  useDraftError(readOnly ? undefined : problem);

  const [readNames, setReadNames] = useState<ReadonlyMap<string, string>>(new Map());
  const idsKey = roleIds.join("\n");
  useEffect(() => {
    if (!bridge || idsKey === "") return;
    let current = true;
    readRoleNames(bridge, idsKey.split("\n")).then(
      (names) => {
        if (current) setReadNames(names);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [bridge, idsKey]);

  const nameOf = (nodeId: string) => wellKnownRoleName(nodeId) ?? readNames.get(nodeId);
  const options: RoleOption[] = useMemo(() => {
    const ids = [...new Set([...wellKnownRoleIds, ...readNames.keys()])];
    return ids.map((nodeId) => ({ nodeId, name: wellKnownRoleName(nodeId) ?? readNames.get(nodeId) ?? nodeId }));
  }, [readNames]);
  const options32 = permissionsSemantic().options;

  const replace = (index: number, next: unknown) => onChange?.((list ?? []).map((entry, position) => (position === index ? next : entry)));

  return (
    <Box sx={{ display: "grid", gap: 1.5 }} className="xq-role-permissions">
      {problem ? <Alert severity="error">{problem}</Alert> : null}
      {list !== undefined && entries.length === 0 && !problem ? (
        <Typography variant="body2" color="text.secondary">
          {emptyRolePermissionsText(readOnly)}
        </Typography>
      ) : null}
      {entries.map((entry, index) => {
        const bits = permissionBits(entry.permissions);
        return (
          <Box
            key={index}
            role="group"
            aria-label={"Role " + (index + 1)}
            sx={{ border: 1, borderColor: "divider", borderRadius: 1, p: 1.5, display: "grid", gap: 1 }}
          >
            {readOnly ? (
              <Box sx={{ display: "flex", gap: 1, alignItems: "baseline", flexWrap: "wrap" }}>
                <Typography variant="body2" sx={{ fontWeight: 600 }}>
                  {nameOf(entry.roleId) ?? "Role"}
                </Typography>
                <Typography variant="body2" color="text.secondary" className="xq-monospace">
                  {entry.roleId}
                </Typography>
              </Box>
            ) : (
              <Box sx={{ display: "flex", gap: 1, alignItems: "center", flexWrap: "wrap" }}>
                <RoleField
                  roleId={entry.roleId}
                  options={options}
                  onChange={(nodeId) => replace(index, setRolePermissionRoleId(entry, nodeId))}
                />
                <TextField
                  size="small"
                  label="Role"
                  sx={{ flex: "1 1 160px" }}
                  value={entry.roleId}
                  onChange={(event) => replace(index, setRolePermissionRoleId(entry, event.target.value))}
                />
                <Button size="small" onClick={() => onChange?.((list ?? []).filter((_entry, position) => position !== index))}>
                  Remove role
                </Button>
              </Box>
            )}
            <Box sx={{ display: "flex", flexWrap: "wrap", columnGap: 1 }}>
              {options32.map((option) => {
                const bit = Number(option.value);
                return (
                  <FormControlLabel
                    key={option.name}
                    sx={{ minWidth: 190, mr: 0 }}
                    control={
                      <Checkbox
                        size="small"
                        checked={(bits & bit) !== 0}
                        disabled={readOnly}
                        onChange={(event) =>
                          replace(index, setRolePermissionPermissions(entry, (event.target.checked ? bits | bit : bits & ~bit) >>> 0))
                        }
                      />
                    }
                    label={<Typography variant="body2">{option.name}</Typography>}
                  />
                );
              })}
            </Box>
          </Box>
        );
      })}
      {readOnly ? null : (
        <Box>
          <Button size="small" variant="outlined" disabled={list === undefined} onClick={() => onChange?.([...(list ?? []), newRolePermission()])}>
            Add role
          </Button>
        </Box>
      )}
    </Box>
  );
}
