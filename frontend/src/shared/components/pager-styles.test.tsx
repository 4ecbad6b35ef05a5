import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { DataTable, loadDataTable } from "./DataTable";

afterEach(cleanup);

const styleText = () => [...document.querySelectorAll("style")].map((style) => style.textContent).join("\n");
// The style classes in the page (each grid also writes its CSS variables again, under one name).
const styleClasses = () => [...new Set(styleText().match(/\.css-[\w-]+/g))].sort();
const rows = (count: number) => Array.from({ length: count }, (_unused, index) => ({ id: index, name: `row ${index}` }));
const columns = [{ field: "name", headerName: "Name", width: 200 }];
const wideColumns = [{ field: "name", headerName: "Name", width: 600 }];

// A file of its own: the page's first grid is the one that brings the pager's rules.
describe("the page's first grid", () => {
  beforeAll(() => loadDataTable());

  it("brings the pager's and the scrollbars' style rules, so a wide table of many rows adds no rule to the page", async () => {
    // Every box laid out at 400 × 240, the unseen grid's at the size its box gives it: room for
    // a few rows, not for a page of them.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return this.closest('[aria-hidden="true"]') ? new DOMRect(0, 0, 200, 120) : new DOMRect(0, 0, 400, 240);
    });
    render(<DataTable label="Few" rows={rows(3)} columns={columns} hideFooter />);
    expect(await screen.findByText("row 2")).toBeTruthy();
    // They come after the grid itself has been drawn; the hidden grid that brought them is gone
    // again, and the few rows need no scrollbar.
    await waitFor(() => expect(styleText()).toContain("MuiTablePagination"));
    await waitFor(() => expect(document.querySelectorAll(".MuiDataGrid-root")).toHaveLength(1));
    expect(document.querySelector(".MuiDataGrid-scrollbar--vertical")).toBeNull();
    const before = styleClasses();

    // Wider than its box as well: both scrollbars, and the corner between them.
    render(<DataTable label="Many" rows={rows(150)} columns={wideColumns} hideFooter />);
    expect(document.querySelector(".MuiTablePagination-displayedRows")?.textContent).toBe("1–100 of 150");
    await waitFor(() => expect(document.querySelectorAll(".MuiDataGrid-scrollbar--vertical")).toHaveLength(1));
    expect(document.querySelectorAll(".MuiDataGrid-scrollbar--horizontal")).toHaveLength(1);
    expect(styleClasses()).toEqual(before);
    vi.restoreAllMocks();
  });
});
