import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { StatusCodeDetailsEditor, StatusCodeField, StatusDisclosure } from "./StatusCodeEditors";
import { ValueDetails } from "./ValueDetails";
import { completeBuiltInSchemas } from "./value-schema";
import { standaloneDocument } from "./typed-value";

afterEach(cleanup);

function DetailsHarness({ initial, seen }: { initial: number; seen: { code: number } }) {
  const [code, setCode] = useState(initial);
  return (
    <StatusCodeDetailsEditor
      code={code}
      onChange={(next) => {
        seen.code = next;
        setCode(next);
      }}
    />
  );
}

describe("StatusCode editors", () => {
  it("shows Good for an empty status object", () => {
    render(<StatusDisclosure value={{}} />);
    expect(screen.getByRole("button", { name: "Good 0x00000000" })).toBeTruthy();
  });

  it("keeps the info bits when a known code is chosen", async () => {
    const seen = { code: 0x400 };
    render(<DetailsHarness initial={0x400} seen={seen} />);
    const known = screen.getByRole("combobox", { name: "Known StatusCode" });
    fireEvent.focus(known);
    fireEvent.change(known, { target: { value: "BadNodeIdUnknown" } });
    fireEvent.click(await screen.findByRole("option", { name: /^BadNodeIdUnknown/ }));
    expect(seen.code).toBe((0x80340000 | 0x400) >>> 0);
  });

  it("warns about a reserved severity", async () => {
    const seen = { code: 0 };
    render(<DetailsHarness initial={0} seen={seen} />);
    fireEvent.mouseDown(screen.getByRole("combobox", { name: "Severity" }));
    fireEvent.click(await screen.findByRole("option", { name: "Reserved (3)" }));
    expect(seen.code).toBe(0xc0000000);
    expect(screen.getByText("Severity 3 is reserved and is treated as Bad.")).toBeTruthy();
  });

  it.each([
    ["SubCode (hex)", "0x1000", "Enter a SubCode (hex) hexadecimal value up to 0xFFF."],
    ["InfoBits (hex)", "400", "Enter a InfoBits (hex) hexadecimal value up to 0x3FF."],
  ])("refuses %s %s", (label, text, message) => {
    render(<DetailsHarness initial={0} seen={{ code: 0 }} />);
    fireEvent.change(screen.getByRole("textbox", { name: label }), { target: { value: text } });
    expect(screen.getByText(message)).toBeTruthy();
  });

  it("writes the StatusCode JSON with the table's symbol", () => {
    let value: unknown = {};
    render(<StatusCodeField value={{}} onChange={(next) => (value = next)} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Hex code" }), { target: { value: "808A0000" } });
    expect(value).toEqual({ Code: 0x808a0000, Symbol: "BadNotConnected" });
    fireEvent.change(screen.getByRole("textbox", { name: "Hex code" }), { target: { value: "0" } });
    expect(value).toEqual({ Symbol: "Good" });
  });
});

describe("ValueDetails", () => {
  const schemas = completeBuiltInSchemas();
  const detailsOf = (typeIndex: number, value: unknown) => {
    const document = standaloneDocument(schemas[typeIndex], schemas);
    document.value = { UaType: typeIndex + 1, Value: value };
    render(<ValueDetails document={document} />);
  };

  it("previews a ByteString of 200 bytes in 8 lines", () => {
    const bytes = new Uint8Array(200).map((_, index) => index);
    detailsOf(14, btoa(String.fromCharCode(...bytes)));
    expect(screen.getByText("200 bytes")).toBeTruthy();
    expect(screen.getByText("… preview limited to 128 bytes")).toBeTruthy();
    expect(document.querySelector(".xq-value-bytes pre")?.textContent?.split("\n")).toHaveLength(8);
  });

  it("cuts a long text at 2,000 characters with a copy button", () => {
    detailsOf(11, "a".repeat(2500));
    expect(screen.getByText("a".repeat(2000) + "…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Copy full text" })).toBeTruthy();
  });
});
