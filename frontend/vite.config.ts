// The web build as the program embeds it: the entry at "assets/app.js" and every other module
// at the output root as "<name>-<8-character hash>.js", so that the native catalog finds each
// module by its file name and the preload links of a view's bootstrap and its static imports
// match the imports that load them. The HTML document is not Vite's: the catalog generator writes it from
// index.template.html (Vite would move the entry script and add preloads of its own).
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "./",
  build: {
    outDir: process.env.XQ_WEB_OUT_DIR ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: { app: "src/app.ts" },
      preserveEntrySignatures: "exports-only",
      output: {
        entryFileNames: "assets/app.js",
        chunkFileNames: "[name]-[hash:8].js",
        assetFileNames: "[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    // The suite runs beside the native tests in CI: a rendering test, or the loading of a lazy
    // module, may wait its turn for a core, which is no failure. Three runs at once beside a
    // build (load about five times the cores) took a data-grid test past a minute.
    testTimeout: 180000,
    hookTimeout: 180000,
    setupFiles: ["src/test-setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
