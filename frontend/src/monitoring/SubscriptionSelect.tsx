// The choice of a subscription for an item. Without any subscription the only entry creates the
// default one, so the controller makes it when the item is added.
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import type { ReactNode } from "react";
import { FieldInfoLabel } from "../shared/components";
import { subscriptionChoices } from "./monitoring-pane-model";

export interface SubscriptionSelectProps {
  subscriptions: readonly { resource: number; subscriptionId?: unknown }[];
  defaultSubscription?: number;
  value?: number;
  onChange: (resource: number | undefined) => void;
  disabled?: boolean;
  label?: string;
  info?: ReactNode;
}

const createDefault = "";

export function SubscriptionSelect({
  subscriptions,
  defaultSubscription,
  value,
  onChange,
  disabled = false,
  label = "Subscription",
  info,
}: SubscriptionSelectProps) {
  const choices = subscriptionChoices(subscriptions, defaultSubscription);
  const selected = value !== undefined && choices.some((choice) => choice.resource === value) ? String(value) : choices.length > 0 ? String(choices[0].resource) : createDefault;
  return (
    <TextField
      select
      size="small"
      fullWidth
      disabled={disabled}
      label={<FieldInfoLabel label={label} info={info} />}
      value={selected}
      onChange={(event) => onChange(event.target.value === createDefault ? undefined : Number(event.target.value))}
      // "Create default" stands for no subscription: the field shows it, and its label sits above
      // it, as for any chosen entry.
      slotProps={{ select: { displayEmpty: true, inputProps: { "aria-label": label } }, inputLabel: { shrink: true } }}
    >
      {choices.length === 0 ? (
        <MenuItem value={createDefault}>Create default</MenuItem>
      ) : (
        choices.map((choice) => (
          <MenuItem key={choice.resource} value={String(choice.resource)}>
            {choice.text}
          </MenuItem>
        ))
      )}
    </TextField>
  );
}
