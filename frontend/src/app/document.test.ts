import { describe, expect, it } from "vitest";
import template from "../../index.template.html?raw";

// The native side serves this document as stored, rewriting only the placeholder scheme and
// putting the view's module preloads and bootstrap script in place of its marked line; the entry
// module relies on its ids.
const parsed = new DOMParser().parseFromString(template, "text/html");

describe("the web document", () => {
  it("declares the head in the order the window needs it", () => {
    const head = [...parsed.head.children].map((element) =>
      element.tagName === "META"
        ? `meta ${element.getAttribute("charset") ?? element.getAttribute("name") ?? element.getAttribute("http-equiv")}`
        : `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}`,
    );
    expect(head).toEqual([
      "meta UTF-8",
      "meta viewport",
      "meta color-scheme",
      "meta Content-Security-Policy",
      "title",
      "script",
      "script",
      "style#xq-startup-style",
      "style",
    ]);
    expect(parsed.title).toBe("xq\\Torvan");
    expect(parsed.head.querySelector('meta[name="viewport"]')!.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0, viewport-fit=cover",
    );
    expect(parsed.head.querySelector('meta[name="color-scheme"]')!.getAttribute("content")).toBe(
      "dark light",
    );
    expect(parsed.head.querySelector("script")!.textContent).toContain(
      'performance.mark("xq-document-start")',
    );
    expect(template.match(/<\/head>/g)).toHaveLength(1);
    // The entry loads from the head, its fetch leaving before the style sheets are read, and the
    // view's modules follow it on the marked line.
    expect(parsed.head.querySelectorAll("script")[1].outerHTML).toBe('<script type="module" src="./assets/app.js"></script>');
    expect(template).toContain('<script type="module" src="./assets/app.js"></script>\n<!-- xq:view-modules -->\n<style');
    expect(template.match(/xq:view-modules/g)).toHaveLength(1);
    expect(parsed.body.querySelector("script")).toBeNull();
  });

  it("allows no network connection and scripts only from the application", () => {
    expect(
      parsed.head.querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute("content"),
    ).toBe(
      "default-src 'none'; font-src 'self' xq-resource:; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' xq-resource: 'unsafe-inline'; worker-src 'self' blob:; connect-src 'none';",
    );
  });

  it("names the placeholder scheme only for the three fonts", () => {
    expect(template.match(/xq-resource:\/\/app\/[^"')]*/g)).toEqual([
      "xq-resource://app/fonts/inter-regular.woff2",
      "xq-resource://app/fonts/inter-italic.woff2",
      "xq-resource://app/fonts/commit-mono.woff2",
    ]);
  });

  it("leaves the React Flow stylesheet's line last in the global stylesheet", () => {
    const global = parsed.head.querySelectorAll("style")[1].textContent!;
    expect(global.trimEnd().split("\n").at(-1)).toBe("<!-- xq:react-flow-stylesheet -->");
    expect(template.split("\n")).toContain("<!-- xq:react-flow-stylesheet -->");
  });

  it("holds the skeleton in #app", () => {
    const app = parsed.body.firstElementChild!;
    expect(app.id).toBe("app");
    const shell = app.querySelector("#xq-startup-shell")!;
    expect(shell.getAttribute("aria-hidden")).toBe("true");
    expect(shell.parentElement).toBe(app);
    expect([...shell.children].map((child) => child.id)).toEqual([
      "xq-startup-header",
      "xq-startup-tabs",
      "xq-startup-workspace",
    ]);
    expect(shell.querySelector("#xq-startup-header > #xq-startup-location")).not.toBeNull();
    expect(
      [...shell.querySelector("#xq-startup-workspace")!.children].map((child) => child.id),
    ).toEqual(["xq-startup-tree", "xq-startup-divider", "xq-startup-detail"]);
  });

  it("paints the skeleton in the surface colours of both modes", () => {
    const style = parsed.getElementById("xq-startup-style")!.textContent!;
    const block = (selector: string) => {
      const start = style.indexOf(`${selector} {`);
      expect(start).toBeGreaterThanOrEqual(0);
      const body = style.slice(start, style.indexOf("}", start));
      return Object.fromEntries(
        [...body.matchAll(/--xq-startup-([a-z-]+):\s*(#[0-9a-f]{6})/g)].map((m) => [m[1], m[2]]),
      );
    };
    const light = {
      body: "#ffffff", header: "#f4f5f6", location: "#ffffff", "location-border": "#b0b0b0",
      tabs: "#f4f5f6", "tab-border": "#dadbdc", tree: "#ffffff", divider: "#dadbdc", detail: "#ffffff",
    };
    const dark = {
      body: "#1d1e1f", header: "#2a2b2c", location: "#1d1e1f", "location-border": "#646566",
      tabs: "#2a2b2c", "tab-border": "#373839", tree: "#1d1e1f", divider: "#373839", detail: "#1d1e1f",
    };
    expect(block("html")).toEqual(light);
    expect(block('html[data-xq-startup-theme="dark"]')).toEqual(dark);
    expect(style).toMatch(/@media \(prefers-color-scheme: dark\) \{\s*html:not\(\[data-xq-startup-theme="light"\]\) \{/);
    expect(block('  html:not([data-xq-startup-theme="light"])')).toEqual(dark);
  });
});
