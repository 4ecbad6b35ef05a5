import { describe, expect, it } from "vitest";
import { applicationTokens, chartColors, mixColors } from "../shared/theme";
import {
  filterNamespaceOptions,
  namespaceColorPalette,
  namespaceOptions,
  namespaceRowColors,
  nodeNamespaceColor,
  parseNamespaceText,
  standardNamespace,
  withStandardNamespaceColor,
  type NamespaceColorRule,
} from "./namespace-colors";

const namespaces = [
  { index: 0, uri: standardNamespace.uri },
  { index: 1, uri: "urn:server" },
  { index: 3, uri: "urn:plant" },
];
const plantRule: NamespaceColorRule = { uri: "urn:plant", color: "#A1B2C3", enabled: true };
const baseRule: NamespaceColorRule = { uri: standardNamespace.uri, color: "#112233", enabled: true };

describe("nodeNamespaceColor", () => {
  it.each([
    ["a string node id in namespace 3", { nodeId: "ns=3;s=Line.Pump" }, [plantRule], "#A1B2C3"],
    ["each identifier type", { nodeId: "ns=3;b=AAEC" }, [plantRule], "#A1B2C3"],
    ["the rule disabled", { nodeId: "ns=3;s=Line.Pump" }, [{ ...plantRule, enabled: false }], undefined],
    ["a colour given by name", { nodeId: "ns=3;s=Line.Pump" }, [{ ...plantRule, color: "red" }], undefined],
    ["a short colour", { nodeId: "ns=3;s=Line.Pump" }, [{ ...plantRule, color: "#abc" }], undefined],
    ["the first enabled rule wins", { nodeId: "ns=3;i=1" }, [{ ...plantRule, enabled: false, color: "#000000" }, plantRule, { ...plantRule, color: "#ffffff" }], "#A1B2C3"],
    ["a remote node", { nodeId: "ns=3;s=Line.Pump", isRemote: true }, [plantRule], undefined],
    ["namespace 0 without prefix", { nodeId: "i=85" }, [baseRule], "#112233"],
    ["a namespace-uri node id", { nodeId: "nsu=urn:plant;s=Line.Pump" }, [plantRule], undefined],
    ["an unknown form", { nodeId: "ns=3;x=1" }, [plantRule], undefined],
    ["a namespace not in the array", { nodeId: "ns=7;i=1" }, [plantRule], undefined],
  ])("%s", (_case, node, rules, color) => {
    expect(nodeNamespaceColor(node, namespaces, rules)).toBe(color);
  });

  it("knows namespace 0 without a cached array", () => {
    expect(nodeNamespaceColor({ nodeId: "ns=0;i=85" }, [], [baseRule])).toBe("#112233");
  });
});

describe("namespace colour rules and rows", () => {
  it("puts the standard rule first only when no rule has its uri", () => {
    expect(withStandardNamespaceColor([plantRule], "#008498")).toEqual([
      { uri: standardNamespace.uri, color: "#008498", enabled: true },
      plantRule,
    ]);
    const disabled = { ...baseRule, enabled: false };
    expect(withStandardNamespaceColor([plantRule, disabled], "#008498")).toEqual([plantRule, disabled]);
    expect(namespaceColorPalette).toEqual(chartColors);
    expect(namespaceColorPalette).toHaveLength(6);
  });

  it.each(["light", "dark"] as const)("mixes %s row colours from the namespace colour", (mode) => {
    const tokens = applicationTokens(mode);
    expect(namespaceRowColors(mode)).toEqual({ background: tokens.surface, hover: tokens.hover, selected: tokens.selected });
    const background = mixColors(tokens.surface, "#c05354", mode === "dark" ? 0.2 : 0.14);
    expect(namespaceRowColors(mode, "#c05354")).toEqual({
      background,
      hover: mixColors(background, "#c05354", 0.15),
      selected: mixColors(tokens.selectionBase, "#c05354", 0.2),
    });
  });

  it("rounds a mixed channel", () => {
    // white and #c05354 at 0.14 in light mode: 255 - (255 - 192) * 0.14 = 246.18 → f6
    expect(namespaceRowColors("light", "#c05354").background.slice(0, 3)).toBe("#f6");
  });
});

describe("namespace field options", () => {
  const options = namespaceOptions([
    { index: 5, uri: "urn:five" },
    { index: 2, uri: "urn:two" },
  ]);

  it("offers the standard entry first when the array lacks index 0, sorted by index", () => {
    expect(options).toEqual([standardNamespace, { index: 2, uri: "urn:two" }, { index: 5, uri: "urn:five" }]);
  });

  it.each([
    ["42", 42],
    [" 5 ", 5],
    ["65535", 65535],
    ["65536", undefined],
    ["urn:two", 2],
    ["5 · urn:five", 5],
    ["urn:nothing", undefined],
    ["", undefined],
    ["-1", undefined],
  ])("parses %j as %s", (text, index) => {
    expect(parseNamespaceText(text, options)).toBe(index);
  });

  it.each([
    ["not editing offers all", "x", false, [0, 2, 5]],
    ["the current text offers all", "2 · urn:two", true, [0, 2, 5]],
    ["a uri fragment, any case", "URN:T", true, [2]],
    ["an index fragment", "5", true, [5]],
    ["an index no option has", "42", true, [42]],
    ["an index beyond the range", "70000", true, []],
  ])("%s", (_case, text, editing, indexes) => {
    const offered = filterNamespaceOptions(options, text, editing, options[1]!);
    expect(offered.map((option) => option.index)).toEqual(indexes);
    if (indexes.includes(42)) expect(offered.at(-1)).toEqual({ index: 42, uri: "" });
  });
});
