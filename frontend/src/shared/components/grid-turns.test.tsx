import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(cleanup);

// Each test takes a copy of the module whose grid has not been asked for yet, as at a page's
// start: only tables drawn before the grid is in take turns.
async function freshDataTable() {
  vi.resetModules();
  return (await import("./DataTable")).DataTable;
}

const columns = [{ field: "name", headerName: "Name", width: 200 }];

function tables(DataTable: Awaited<ReturnType<typeof freshDataTable>>, names: readonly string[], onDrawn?: (name: string) => void) {
  return (
    <>
      {names.map((name) => (
        <section key={name} aria-label={name}>
          <DataTable rows={[{ id: 0, name: `${name} row` }]} columns={columns} hideFooter onDrawn={onDrawn && (() => onDrawn(name))} />
        </section>
      ))}
    </>
  );
}

const table = (name: string) => screen.getByRole("region", { name });
const hasGrid = (name: string) => table(name).querySelector(".MuiDataGrid-root") !== null;
const hasPlaceholder = (name: string) => table(name).querySelector(".xq-data-table-placeholder") !== null;

describe("tables drawn before the grid is in", () => {
  it("take their grids one at a time, each once the one before it has been painted", async () => {
    const DataTable = await freshDataTable();
    const drawn: string[] = [];
    render(tables(DataTable, ["First", "Second"], (name) => drawn.push(name)));
    await waitFor(() => expect(hasGrid("First")).toBe(true));
    expect(hasPlaceholder("Second")).toBe(true);
    expect(drawn).toEqual([]);

    expect(await within(table("Second")).findByText("Second row")).toBeTruthy();
    // Each caller still hears once that its own grid was painted.
    await waitFor(() => expect(drawn).toEqual(["First", "Second"]));
    expect(within(table("First")).getByText("First row")).toBeTruthy();
  });

  it.each([
    ["the one whose turn it is, before its grid was painted", "First"],
    ["one waiting for its turn", "Second"],
  ])("pass the turn on when %s goes", async (_case, gone) => {
    const DataTable = await freshDataTable();
    const names = ["First", "Second", "Third"];
    const view = render(tables(DataTable, names));
    await waitFor(() => expect(hasGrid("First")).toBe(true));
    view.rerender(tables(DataTable, names.filter((name) => name !== gone)));

    for (const name of names.filter((entry) => entry !== gone)) {
      expect(await within(table(name)).findByText(`${name} row`)).toBeTruthy();
    }
  });
});
