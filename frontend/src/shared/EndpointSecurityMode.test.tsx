import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { EndpointSecurityMode, securityModeLabel } from "./EndpointSecurityMode";

afterEach(cleanup);

describe("EndpointSecurityMode", () => {
  it.each([
    ["None", "None", "LockOpenOutlinedIcon", "colorError"],
    ["Sign", "Sign", "LockOutlinedIcon", "colorWarning"],
    ["SignAndEncrypt", "Sign & Encrypt", "LockIcon", "colorSuccess"],
  ])("shows %s as its padlock and label", (mode, label, icon, color) => {
    const { container } = render(<EndpointSecurityMode mode={mode} />);
    expect(container.textContent).toBe(label);
    const svg = container.querySelector("svg");
    expect(svg?.getAttribute("data-testid")).toBe(icon);
    expect(svg?.getAttribute("class")).toContain(`MuiSvgIcon-${color}`);
    expect(securityModeLabel(mode)).toBe(label);
  });

  it.each(["Invalid", "toString", ""])("shows an unknown mode %j as its plain text", (mode) => {
    const { container } = render(<EndpointSecurityMode mode={mode} />);
    expect(container.textContent).toBe(mode);
    expect(container.querySelector("svg")).toBeNull();
    expect(securityModeLabel(mode)).toBe(mode);
  });
});
