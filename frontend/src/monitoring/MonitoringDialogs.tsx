// The dialogs that edit a subscription and a data-change item. Each works on a draft and hands
// the settings back on Apply; the pane decides what the settings become.
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import { useState, type ReactNode } from "react";
import { CheckboxField, FieldInfoLabel, NumberField, StandardDialog, useDraftError } from "../shared/components";
import { defaultSubscriptionSettings, type DataChangeSettings, type SubscriptionSettings } from "./monitoring";
import { attributeChoices, deadbandChoices, indexRangeProblem, monitoringModeChoices, timestampChoices } from "./monitoring-pane-model";
import { SubscriptionSelect } from "./SubscriptionSelect";

export interface SubscriptionDialogProps {
  initial?: SubscriptionSettings;
  onApply: (settings: SubscriptionSettings) => void;
  onClose: () => void;
}

export function SubscriptionDialog({ initial, onApply, onClose }: SubscriptionDialogProps) {
  const [draft, setDraft] = useState<SubscriptionSettings>(() => ({ ...defaultSubscriptionSettings, ...initial }));
  const change = (patch: Partial<SubscriptionSettings>) => setDraft((current) => ({ ...current, ...patch }));
  return (
    <StandardDialog open title="Subscription Settings" onApply={() => onApply(draft)} onClose={onClose}>
      <CheckboxField
        label="Publishing enabled"
        checked={draft.publishingEnabled}
        onChange={(publishingEnabled) => change({ publishingEnabled })}
      />
      <NumberField
        label="Publishing interval (ms)"
        info="Requested interval between Publish responses."
        min={0}
        value={draft.publishingInterval}
        onChange={(publishingInterval) => change({ publishingInterval })}
      />
      <NumberField
        label="Lifetime count"
        info="Publish intervals without a request before the subscription is deleted."
        integer
        min={1}
        value={draft.lifetimeCount}
        onChange={(lifetimeCount) => change({ lifetimeCount })}
      />
      <NumberField
        label="Max keep-alive count"
        info="Publish intervals without a notification before a keep-alive is sent."
        integer
        min={1}
        value={draft.maxKeepAliveCount}
        onChange={(maxKeepAliveCount) => change({ maxKeepAliveCount })}
      />
      <NumberField
        label="Max notifications per publish"
        info="Maximum notifications in one Publish response; zero requests no limit."
        integer
        min={0}
        value={draft.maxNotificationsPerPublish}
        onChange={(maxNotificationsPerPublish) => change({ maxNotificationsPerPublish })}
      />
      <NumberField
        label="Priority"
        info="Relative publishing priority from 0 through 255."
        integer
        min={0}
        max={255}
        value={draft.priority}
        onChange={(priority) => change({ priority })}
      />
    </StandardDialog>
  );
}

export interface DataChangeDialogProps {
  mode: "Add" | "Modify";
  initial: DataChangeSettings;
  /** While the server answers the settings applied: the dialog waits with them. */
  busy?: boolean;
  /** Why the server refused the settings last applied; the user mends them with it in sight. */
  refusal?: string;
  /** Called on every edit of the settings, for the refusal to be cleared. */
  onEdit?: () => void;
  subscriptions: readonly { resource: number; subscriptionId?: unknown }[];
  defaultSubscription?: number;
  onApply: (settings: DataChangeSettings) => void;
  onClose: () => void;
}

function ChoiceField({
  label,
  info,
  value,
  choices,
  disabled,
  onChange,
}: {
  label: string;
  info: ReactNode;
  value: number;
  choices: readonly { value: number; label: string }[];
  disabled?: boolean;
  onChange: (value: number) => void;
}) {
  return (
    <TextField
      select
      size="small"
      fullWidth
      disabled={disabled}
      label={<FieldInfoLabel label={label} info={info} />}
      value={String(value)}
      onChange={(event) => onChange(Number(event.target.value))}
      slotProps={{ select: { inputProps: { "aria-label": label } } }}
    >
      {choices.map((choice) => (
        <MenuItem key={choice.value} value={String(choice.value)}>
          {choice.label}
        </MenuItem>
      ))}
    </TextField>
  );
}

function TextInput({
  label,
  info,
  value,
  disabled,
  placeholder,
  problem,
  onChange,
}: {
  label: string;
  info: ReactNode;
  value: string;
  disabled?: boolean;
  placeholder?: string;
  /** Why the text cannot be applied: shown under the field, and the dialog refuses to apply. */
  problem?: string;
  onChange: (value: string) => void;
}) {
  useDraftError(problem);
  return (
    <TextField
      size="small"
      fullWidth
      disabled={disabled}
      label={<FieldInfoLabel label={label} info={info} />}
      value={value}
      placeholder={placeholder}
      error={problem !== undefined}
      helperText={problem}
      onChange={(event) => onChange(event.target.value)}
      slotProps={{ htmlInput: { "aria-label": label }, inputLabel: { shrink: true } }}
    />
  );
}

export function DataChangeDialog({
  mode,
  initial,
  busy = false,
  refusal,
  onEdit,
  subscriptions,
  defaultSubscription,
  onApply,
  onClose,
}: DataChangeDialogProps) {
  const [draft, setDraft] = useState<DataChangeSettings>(initial);
  const change = (patch: Partial<DataChangeSettings>) => {
    setDraft((current) => ({ ...current, ...patch }));
    onEdit?.();
  };
  const modifying = mode === "Modify";
  const percent = draft.deadbandType === 2;
  const attributes = attributeChoices(draft.nodeClass, draft.attributeId).map((entry) => ({ value: entry.attributeId, label: entry.name }));
  return (
    <StandardDialog
      open
      title={mode + " DataChange MonitoredItem"}
      maxWidth="sm"
      fullWidth
      busy={busy}
      // In the title, which the fields scroll under, and inside the dialog's layer, which the
      // window's notes stand beneath when the window is too narrow for them beside it.
      titleStatus={refusal ? { tone: "error", text: refusal } : undefined}
      applyDisabled={draft.nodeId.trim() === ""}
      onApply={() => onApply({ ...draft, nodeId: draft.nodeId.trim(), deadbandValue: draft.deadbandType === 0 ? 0 : draft.deadbandValue })}
      onClose={onClose}
    >
      <TextInput label="Label" info="A local name used to identify this monitored item." value={draft.label} onChange={(label) => change({ label })} />
      <SubscriptionSelect
        info="The subscription that publishes this monitored item."
        subscriptions={subscriptions}
        defaultSubscription={defaultSubscription}
        value={draft.subscription ?? defaultSubscription}
        disabled={modifying}
        onChange={(subscription) => change({ subscription })}
      />
      <TextInput
        label="NodeId"
        info="The target node. It cannot be changed after creation."
        value={draft.nodeId}
        disabled={modifying}
        onChange={(nodeId) => change({ nodeId })}
      />
      <ChoiceField
        label="Attribute"
        info="The node attribute sampled by the server."
        value={draft.attributeId}
        choices={attributes}
        disabled={modifying}
        onChange={(attributeId) => change({ attributeId })}
      />
      <TextInput
        label="Index range"
        info="Optional NumericRange selecting part of an array or matrix."
        placeholder="Empty selects the full value"
        value={draft.indexRange}
        disabled={modifying}
        // A modified item keeps the range it was created with.
        problem={modifying ? undefined : indexRangeProblem(draft.indexRange)}
        onChange={(indexRange) => change({ indexRange })}
      />
      <NumberField
        label="Sampling interval (ms)"
        info="Requested interval at which the server samples the attribute."
        min={0}
        value={draft.samplingInterval}
        onChange={(samplingInterval) => change({ samplingInterval })}
      />
      <NumberField
        label="Queue size"
        info="Maximum queued notifications for this monitored item."
        integer
        min={1}
        value={draft.queueSize}
        onChange={(queueSize) => change({ queueSize })}
      />
      <CheckboxField
        label="Discard oldest"
        info="When full, discard the oldest notification instead of the newest."
        checked={draft.discardOldest}
        onChange={(discardOldest) => change({ discardOldest })}
      />
      <ChoiceField
        label="Deadband"
        info="Suppress notifications for changes below the configured threshold."
        value={draft.deadbandType}
        choices={deadbandChoices}
        onChange={(deadbandType) =>
          change({ deadbandType, deadbandValue: deadbandType === 2 ? Math.min(draft.deadbandValue, 100) : draft.deadbandValue })
        }
      />
      {draft.deadbandType !== 0 && (
        <NumberField
          key={draft.deadbandType}
          label="Deadband value"
          info={percent ? "Percentage of the EURange from 0 through 100." : "Absolute value-change threshold."}
          min={0}
          max={percent ? 100 : undefined}
          value={draft.deadbandValue}
          onChange={(deadbandValue) => change({ deadbandValue })}
        />
      )}
      <ChoiceField
        label="Timestamps"
        info="Which source and server timestamps the server should return."
        value={draft.timestampsToReturn}
        choices={timestampChoices}
        onChange={(timestampsToReturn) => change({ timestampsToReturn })}
      />
      <ChoiceField
        label="Monitoring mode"
        info="Disabled, sampled without reporting, or sampled and reported."
        value={draft.monitoringMode}
        choices={monitoringModeChoices}
        onChange={(monitoringMode) => change({ monitoringMode })}
      />
    </StandardDialog>
  );
}
