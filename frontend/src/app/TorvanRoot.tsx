import { useSyncExternalStore, type ReactNode } from "react";
import { applicationSettings, subscribeApplicationSettings } from "../settings/application-settings";
import { CssBaseline, ThemeProvider, useTorvanTheme } from "./theme";

// Outermost component of every view: the theme of the effective appearance, following both the
// settings' preference and the desktop's dark-scheme preference without a reload.
export function TorvanRoot({ children }: { children?: ReactNode }) {
  const settings = useSyncExternalStore(subscribeApplicationSettings, applicationSettings);
  const { theme } = useTorvanTheme(settings.appearance);
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      {children}
    </ThemeProvider>
  );
}
