// The security-mode badge of endpoint lists and connection summaries: the mode's padlock in its
// colour and its label. A mode this page does not know reads as its own text.
import LockIcon from "@mui/icons-material/Lock";
import LockOpenOutlinedIcon from "@mui/icons-material/LockOpenOutlined";
import LockOutlinedIcon from "@mui/icons-material/LockOutlined";
import Box from "@mui/material/Box";
import type { SvgIconComponent } from "@mui/icons-material";

export interface SecurityModeAppearance {
  label: string;
  icon: SvgIconComponent;
  color: "error" | "warning" | "success";
}

export const securityModes: Readonly<Record<string, SecurityModeAppearance>> = {
  None: { label: "None", icon: LockOpenOutlinedIcon, color: "error" },
  Sign: { label: "Sign", icon: LockOutlinedIcon, color: "warning" },
  SignAndEncrypt: { label: "Sign & Encrypt", icon: LockIcon, color: "success" },
};

export function securityModeLabel(mode: string): string {
  return Object.hasOwn(securityModes, mode) ? securityModes[mode].label : mode;
}

export function EndpointSecurityMode({ mode }: { mode: string }) {
  if (!Object.hasOwn(securityModes, mode)) return <>{mode}</>;
  const { label, icon: Icon, color } = securityModes[mode];
  return (
    <Box component="span" sx={{ display: "inline-flex", alignItems: "flex-end", gap: 0.5 }}>
      <Icon color={color} sx={{ fontSize: 16 }} aria-hidden />
      <span>{label}</span>
    </Box>
  );
}
