#!/usr/bin/env node
// Writes the C++ source that embeds the web build into the program: every module of the
// build's output as a gzip stream (the entry "assets/app.js" as "app.js", first), for each
// view's bootstrap the modules it imports statically, the three fonts as the WOFF2 files they are, the HTML document made from the template with React
// Flow's stylesheet put in, gzip-compressed, and the window icon.
//
//   node scripts/embed-catalog.mjs --dist dist --out build/embedded_catalog.cpp --icon icon.png
//
// The output defines what app/shell/embedded_catalog.hpp declares. It is rewritten only when
// its content changes, so an unchanged web build compiles nothing again.
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "package.json"));

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  if (at >= 0 && at + 1 < process.argv.length) return process.argv[at + 1];
  if (fallback !== undefined) return fallback;
  throw new Error(`embed-catalog: --${name} is required`);
}

const distDir = resolve(option("dist", join(root, "dist")));
const outFile = resolve(option("out"));
const iconFile = resolve(option("icon"));
const templateFile = resolve(option("template", join(root, "index.template.html")));

const packageFile = (name) => require.resolve(name);
const fonts = [
  ["inter-regular.woff2", packageFile("inter-ui/variable/InterVariable.woff2")],
  ["inter-italic.woff2", packageFile("inter-ui/variable/InterVariable-Italic.woff2")],
  ["commit-mono.woff2", packageFile("@fontsource/commit-mono/files/commit-mono-latin-400-normal.woff2")],
];
const reactFlowStylesheet = packageFile("@xyflow/react/dist/style.css");
const stylesheetMarker = "<!-- xq:react-flow-stylesheet -->";

function listFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

// Only script modules may come out of the build: the document's policy and the catalog serve
// nothing else, so a stylesheet or image file is a build mistake to report here.
const modules = listFiles(distDir).map((path) => {
  const rel = relative(distDir, path).split("\\").join("/");
  if (!rel.endsWith(".js")) throw new Error(`embed-catalog: the web build wrote ${rel}, which is not a script module`);
  if (rel !== "assets/app.js" && rel.includes("/"))
    throw new Error(`embed-catalog: the module ${rel} is not at the output root`);
  return { name: rel === "assets/app.js" ? "app.js" : rel, path };
});
if (!modules.some((m) => m.name === "app.js")) throw new Error("embed-catalog: the web build has no assets/app.js");
modules.sort((a, b) => (a.name === "app.js" ? -1 : b.name === "app.js" ? 1 : a.name < b.name ? -1 : 1));

// A static import of a built module: `import{…}from"./x.js"`, `import"./x.js"` or an
// `export … from`; a dynamic `import("./x.js")` is not one. Every module sits at the output root,
// so the last segment of the specifier is its catalog name.
const staticImport = /(?:\bimport|\bexport)\s*(?:[\w*{}\s,$]*?\bfrom\s*)?"\.\.?\/(?:[^"]*\/)?([^"/]+)"/g;
const moduleText = new Map(modules.map((m) => [m.name, readFileSync(m.path, "utf8")]));

// The modules a view's bootstrap imports statically, directly or not, in the order a walk from it
// meets them; the entry is the document's own script and is left out. A name the catalog lacks
// is a build mistake: the view could not start.
function staticClosure(bootstrap) {
  const seen = new Set([bootstrap]);
  const order = [];
  const pending = [bootstrap];
  while (pending.length > 0) {
    const name = pending.shift();
    for (const [, target] of moduleText.get(name).matchAll(staticImport)) {
      if (target === "app.js" || seen.has(target)) continue;
      if (!moduleText.has(target)) throw new Error(`embed-catalog: ${name} imports ${target}, which the web build did not write`);
      seen.add(target);
      order.push(target);
      pending.push(target);
    }
  }
  return order;
}
const preloads = modules
  .filter((m) => m.name.startsWith("bootstrap-"))
  .map((m) => ({ bootstrap: m.name, modules: staticClosure(m.name) }));

const template = readFileSync(templateFile, "utf8");
if (!template.includes(stylesheetMarker)) throw new Error(`embed-catalog: the template has no ${stylesheetMarker}`);
const documentText = template.replace(stylesheetMarker, () => readFileSync(reactFlowStylesheet, "utf8").trim());
const documentBytes = Buffer.from(documentText, "utf8");

// A C++ string literal of any bytes, cut into lines; three-digit octal escapes never run
// into the next character.
function literal(bytes) {
  const lines = [];
  let line = "";
  for (const byte of bytes) {
    if (byte >= 0x20 && byte < 0x7f && byte !== 0x22 && byte !== 0x5c && byte !== 0x3f) line += String.fromCharCode(byte);
    else line += "\\" + byte.toString(8).padStart(3, "0");
    if (line.length >= 160) {
      lines.push(`"${line}"`);
      line = "";
    }
  }
  if (line.length > 0 || lines.length === 0) lines.push(`"${line}"`);
  return lines.join("\n");
}

const gzip = (bytes) => gzipSync(bytes, { level: 9 });
const out = [];
out.push("// Generated by frontend/scripts/embed-catalog.mjs from the web build. Do not edit.");
out.push('#include "shell/embedded_catalog.hpp"', "", "namespace xq::torvan {", "", "namespace {", "");
const records = modules.map((module, index) => {
  const bytes = readFileSync(module.path);
  const packed = gzip(bytes);
  out.push(`char const module${index}[] =\n${literal(packed)};`);
  return { name: module.name, symbol: `module${index}`, compressed: packed.length, size: bytes.length };
});
const fontRecords = fonts.map(([name, path], index) => {
  const bytes = readFileSync(path);
  out.push(`char const font${index}[] =\n${literal(bytes)};`);
  return { name, symbol: `font${index}`, size: bytes.length };
});
const packedDocument = gzip(documentBytes);
out.push(`char const documentGzip[] =\n${literal(packedDocument)};`);
const icon = readFileSync(iconFile);
out.push(`char const icon[] =\n${literal(icon)};`);
out.push("", "template <std::size_t N>", "unsigned char const* bytes(char const (&text)[N]) {",
  "    return reinterpret_cast<unsigned char const*>(text);", "}", "", "}  // namespace", "");
out.push("EmbeddedAsset const embeddedAssets[] = {");
for (const r of records)
  out.push(`    {${JSON.stringify(r.name)}, bytes(${r.symbol}), ${r.compressed}, ${r.size}, "text/javascript"},`);
out.push("};", `std::size_t const embeddedAssetCount = ${records.length};`, "");
out.push("EmbeddedPreload const embeddedPreloads[] = {");
for (const p of preloads) out.push(`    {${JSON.stringify(p.bootstrap)}, ${JSON.stringify(p.modules.join(" "))}},`);
out.push("};", `std::size_t const embeddedPreloadCount = ${preloads.length};`, "");
out.push("EmbeddedFont const embeddedFonts[] = {");
for (const f of fontRecords) out.push(`    {${JSON.stringify(f.name)}, bytes(${f.symbol}), ${f.size}},`);
out.push("};", `std::size_t const embeddedFontCount = ${fontRecords.length};`, "");
out.push("unsigned char const* const indexDocumentGzip = bytes(documentGzip);");
out.push(`std::size_t const indexDocumentCompressedSize = ${packedDocument.length};`);
out.push(`std::size_t const indexDocumentSize = ${documentBytes.length};`, "");
out.push("unsigned char const* const applicationIconPng = bytes(icon);");
out.push(`std::size_t const applicationIconPngSize = ${icon.length};`, "");
out.push("}  // namespace xq::torvan", "");
const text = out.join("\n");

if (!existsSync(outFile) || readFileSync(outFile, "utf8") !== text) writeFileSync(outFile, text);
const total = records.reduce((sum, r) => sum + r.compressed, 0);
const entry = records.find((r) => r.name === "app.js");
console.log(
  `embed-catalog: ${records.length} modules (entry ${entry.compressed} bytes gzip, all ${total} bytes gzip), ` +
    `document ${documentBytes.length} bytes (${packedDocument.length} gzip), ${fontRecords.length} fonts`,
);
