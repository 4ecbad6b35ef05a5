// Resolves the appearance preference to the mode the page is drawn in and keeps the document in
// step with it, so the global stylesheet, the rounded window background and the MUI theme always
// agree on light or dark.
import { useLayoutEffect, useSyncExternalStore } from "react";
import type { ColorMode } from "./application-tokens";
import { torvanTheme, type Theme } from "./theme";

export function effectiveColorMode(appearance: string, systemPrefersDark: boolean): ColorMode {
  return appearance === "dark" || (appearance === "system" && systemPrefersDark) ? "dark" : "light";
}

const darkSchemeQuery = "(prefers-color-scheme: dark)";
let darkScheme: MediaQueryList | null | undefined;

// Created once per page: every root shares the same query object and its listeners.
function darkSchemeList(): MediaQueryList | null {
  if (darkScheme === undefined) {
    darkScheme = typeof window.matchMedia === "function" ? window.matchMedia(darkSchemeQuery) : null;
  }
  return darkScheme;
}

function subscribeDarkScheme(listener: () => void): () => void {
  const list = darkSchemeList();
  if (!list) return () => {};
  list.addEventListener("change", listener);
  return () => list.removeEventListener("change", listener);
}

function systemPrefersDarkNow(): boolean {
  return darkSchemeList()?.matches ?? false;
}

export function useSystemPrefersDark(): boolean {
  return useSyncExternalStore(subscribeDarkScheme, systemPrefersDarkNow, () => false);
}

export function applyColorModeToDocument(mode: ColorMode, theme: Theme, root = document.documentElement): void {
  root.dataset.xqColorTheme = mode;
  root.style.colorScheme = mode;
  root.style.setProperty("--xq-window-bg", theme.palette.background.default);
}

/**
 * The theme for an appearance preference ("system", "light" or "dark"). Layout effect, not
 * effect: the document colours must change in the same frame as the theme, or a mode switch
 * flashes the old background for one paint.
 */
export function useTorvanTheme(appearance: string): { mode: ColorMode; theme: Theme } {
  const mode = effectiveColorMode(appearance, useSystemPrefersDark());
  const theme = torvanTheme(mode);
  useLayoutEffect(() => applyColorModeToDocument(mode, theme), [mode, theme]);
  return { mode, theme };
}

/**
 * Builds the theme the page is about to be drawn in, ahead of the first render. Before the
 * settings are in, the document's start-up theme says what the native side expects; a wrong
 * guess costs only the theme that then goes unused.
 */
export function prepareTorvanTheme(root = document.documentElement): void {
  torvanTheme(effectiveColorMode(root.dataset.xqStartupTheme ?? "system", systemPrefersDarkNow()));
}
