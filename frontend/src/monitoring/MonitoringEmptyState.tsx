// What an empty monitoring table shows: where its rows come from.
import Typography from "@mui/material/Typography";

export const dragNodeHereText = "Drag node here";

export function MonitoringEmptyState({ text = dragNodeHereText }: { text?: string }) {
  return (
    <div className="xq-monitor-empty">
      <Typography variant="body2" color="text.secondary">
        {text}
      </Typography>
    </div>
  );
}
