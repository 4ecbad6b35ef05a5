// While the document's style sheets hold @font-face rules, WebKit rebuilds its fonts after any
// change to them: every element is restyled and all text laid out again, a new component's first
// rule costing as much as a full relayout. Faces in `document.fonts` take no part in that, so the
// document's faces move there once, as the page starts and before anything shows text. The
// document's template still declares them, and their URLs are the view's own origin as the
// native side wrote them.

const descriptors: ReadonlyArray<[keyof FontFaceDescriptors, string]> = [
  ["style", "font-style"],
  ["weight", "font-weight"],
  ["stretch", "font-stretch"],
  ["unicodeRange", "unicode-range"],
  ["featureSettings", "font-feature-settings"],
  ["display", "font-display"],
];

function isFontFaceRule(rule: CSSRule): rule is CSSFontFaceRule {
  return rule.type === CSSRule.FONT_FACE_RULE;
}

/** Moves the document's @font-face rules into its font set; answers the faces it added. */
export function adoptDocumentFontFaces(document: Document): FontFace[] {
  const page = document.defaultView;
  if (!page || typeof page.FontFace !== "function" || !document.fonts) return [];
  const faces: FontFace[] = [];
  for (const sheet of Array.from(document.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (let index = rules.length - 1; index >= 0; index -= 1) {
      const rule = rules[index];
      if (!isFontFaceRule(rule)) continue;
      const family = rule.style.getPropertyValue("font-family").trim().replace(/^(["'])(.*)\1$/, "$2");
      const source = rule.style.getPropertyValue("src");
      if (!family || !source) continue;
      const wanted: FontFaceDescriptors = {};
      for (const [key, property] of descriptors) {
        const value = rule.style.getPropertyValue(property).trim();
        if (value) (wanted as Record<string, string>)[key] = value;
      }
      faces.unshift(new page.FontFace(family, source, wanted));
      sheet.deleteRule(index);
    }
  }
  for (const face of faces) document.fonts.add(face);
  return faces;
}
