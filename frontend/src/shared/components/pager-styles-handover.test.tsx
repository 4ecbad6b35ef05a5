import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { DataTable, loadDataTable } from "./DataTable";

afterEach(cleanup);

const styleText = () => [...document.querySelectorAll("style")].map((style) => style.textContent).join("\n");
const columns = [{ field: "name", headerName: "Name", width: 200 }];

// A file of its own: the page's first grid is the one that brings the pager's rules.
describe("the page's first grid gone before it was drawn", () => {
  beforeAll(() => loadDataTable());

  it("leaves the pager's style rules to the next grid", async () => {
    const first = render(<DataTable label="Gone" rows={[{ id: 0, name: "gone" }]} columns={columns} hideFooter />);
    first.unmount();
    render(<DataTable label="Next" rows={[{ id: 0, name: "next" }]} columns={columns} hideFooter />);
    expect(await screen.findByText("next")).toBeTruthy();
    await waitFor(() => expect(styleText()).toContain("MuiTablePagination"));
  });
});
