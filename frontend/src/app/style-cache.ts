import createCache from "@emotion/cache";

// The style rules the page's components make, one `<style>` element each, appended after the
// ones before. WebKit takes a sheet added at the end of the document's list as an addition and
// restyles only the elements its rules can match (a few milliseconds for a component's new
// classes); a rule inserted into a sheet already in use (the kit's default "speedy" insertion)
// makes it restyle and lay out the whole document, 30–50 ms for the main window's Explore pane
// each time a menu, dialog or tooltip first shows. Needs the fonts of `font-faces.ts`.
export const pageStyleCache = createCache({ key: "css", speedy: false });
