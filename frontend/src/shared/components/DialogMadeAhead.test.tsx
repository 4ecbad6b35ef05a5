import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DialogMadeAhead, dialogMadeAhead } from "./DialogMadeAhead";

afterEach(cleanup);

const styleCount = () => document.head.querySelectorAll("style").length;

// A file of its own: a page draws its dialog ahead only once.
describe("the dialog made ahead", () => {
  it("brings a dialog's style rules once, unseen, without touching the focus or the page's accessibility", async () => {
    const dialogsShown: Element[] = [];
    const hidden: Element[] = [];
    const watch = new MutationObserver(() => {
      dialogsShown.push(...document.querySelectorAll('[role="dialog"], [role="presentation"]'));
      hidden.push(...document.querySelectorAll("[aria-hidden]"));
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true });
    const before = styleCount();
    const { getByRole } = render(
      <>
        <input aria-label="Typed into" />
        <DialogMadeAhead />
      </>,
    );
    const field = getByRole("textbox", { name: "Typed into" });
    field.focus();
    await waitFor(() => expect(dialogMadeAhead()).toBe(true));
    await waitFor(() => expect(styleCount()).toBeGreaterThan(before + 10));
    watch.disconnect();
    expect(dialogsShown).toEqual([]);
    expect(hidden).toEqual([]);
    expect(document.body.style.overflow).toBe("");
    expect(document.activeElement).toBe(field);
  });
});
