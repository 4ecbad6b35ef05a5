import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { kindsByTypeKind } from "./value-schema";

// The schemas arrive with the "kind" the native side derives from the stack's type kind; the
// built-in schemas the page makes for itself must carry the same words, or an editor picks a
// different widget for the same type depending on where its schema came from.
const nativeSource = readFileSync(resolve(process.cwd(), "../app/datatype/data_type_schema.cpp"), "utf8");

function nativeKindNames(): string[] {
  const table = /char const\* kindName\(unsigned typeKind\) \{[^[]*\[\] = \{([^}]*)\}/.exec(nativeSource)?.[1] ?? "";
  return [...table.matchAll(/"(\w+)"/g)].map((match) => match[1]!);
}

describe("the type-kind table", () => {
  it("names every stack type kind as the native schemas do", () => {
    const native = nativeKindNames();
    expect(native.length).toBeGreaterThan(25);
    expect([...kindsByTypeKind]).toEqual(native);
  });

});
