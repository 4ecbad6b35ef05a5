// Asks for the password of a user-name connection when no usable one is at hand.
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useState } from "react";
import { StandardDialog } from "../shared/components";
import type { PasswordAnswer, PasswordRequest } from "../connection";

export interface PasswordPromptProps {
  request: PasswordRequest;
  onAnswer: (answer: PasswordAnswer | undefined) => void;
}

export function PasswordPrompt({ request, onAnswer }: PasswordPromptProps) {
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(false);
  const apply = () => onAnswer({ password, remember: password !== "" && remember });
  return (
    <StandardDialog
      open
      title="Connection password"
      applyLabel="Connect"
      maxWidth="xs"
      fullWidth
      onApply={apply}
      onClose={() => onAnswer(undefined)}
    >
      <Typography variant="body2">
        Sign in as <strong>{request.username}</strong> at {request.endpointUrl}
      </Typography>
      {request.message ? (
        <Typography variant="body2" role="status" color="error">
          {request.message}
        </Typography>
      ) : null}
      <TextField
        label="Password"
        type="password"
        size="small"
        autoFocus
        fullWidth
        autoComplete="off"
        value={password}
        onChange={(event) => setPassword(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.nativeEvent.isComposing) {
            event.preventDefault();
            apply();
          }
        }}
      />
      <FormControlLabel
        label="Remember password"
        control={
          <Checkbox
            size="small"
            checked={password !== "" && remember}
            disabled={password === ""}
            onChange={(event) => setRemember(event.target.checked)}
          />
        }
      />
    </StandardDialog>
  );
}
