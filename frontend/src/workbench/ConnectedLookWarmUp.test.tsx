import Button from "@mui/material/Button";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ThemeProvider, torvanTheme } from "../shared/theme";
import { ConnectedLookWarmUp } from "./ConnectedLookWarmUp";

afterEach(cleanup);

const styleRules = () => [...document.querySelectorAll("style")].map((style) => style.textContent).join("\n");

describe("the looks drawn ahead", () => {
  it("leave a button's first ripple no style rule to add to the page", async () => {
    render(
      <ThemeProvider theme={torvanTheme("light")}>
        <ConnectedLookWarmUp />
        <Button>Events</Button>
      </ThemeProvider>,
    );
    // Drawn once the page's first frame is painted; what it starts in its effects follows.
    await waitFor(() => expect(document.querySelector("div[hidden][aria-hidden='true']")).toBeTruthy());
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    const before = styleRules();

    const button = screen.getByRole("button", { name: "Events" });
    fireEvent.mouseDown(button, { clientX: 4, clientY: 4 });
    await waitFor(() => expect(button.querySelector(".MuiTouchRipple-ripple")).toBeTruthy());
    expect(styleRules()).toBe(before);
  });
});
