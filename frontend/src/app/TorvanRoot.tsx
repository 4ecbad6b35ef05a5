import { CacheProvider } from "@emotion/react";
import { useSyncExternalStore, type ReactNode } from "react";
import { applicationSettings, subscribeApplicationSettings } from "../settings/application-settings";
import { OperationFeedbackToasts } from "../shared/components/OperationFeedbackToasts";
import { CssBaseline, ThemeProvider, useTorvanTheme } from "../shared/theme";
import { pageStyleCache } from "./style-cache";

// Outermost component of every view: the theme of the effective appearance, following both the
// settings' preference and the desktop's dark-scheme preference without a reload, with the
// notes that say how the user's actions ended.
export function TorvanRoot({ children }: { children?: ReactNode }) {
  const settings = useSyncExternalStore(subscribeApplicationSettings, applicationSettings);
  const { theme } = useTorvanTheme(settings.appearance);
  return (
    <CacheProvider value={pageStyleCache}>
      <ThemeProvider theme={theme}>
        <CssBaseline />
        {children}
        <OperationFeedbackToasts />
      </ThemeProvider>
    </CacheProvider>
  );
}
