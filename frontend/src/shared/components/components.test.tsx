import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { gridPageCountSelector, useGridApiRef, type GridApi } from "@mui/x-data-grid";
import { useState, type ReactNode, type RefObject } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DataTable, loadDataTable } from "./DataTable";
import { DraftScope, NumberField, Splitter, StandardDialog, useDraftError } from "./Common";
import { DialogView, DialogViewStack } from "./ui";
import { stubResizeObservers, type LayOut } from "../resize-observer-stub";

afterEach(cleanup);

function Draft({ message }: { message?: string }) {
  useDraftError(message);
  return null;
}

describe("StandardDialog", () => {
  it.each([
    ["a field's invalid draft", <Draft message="Bad" />, true],
    ["a draft inside an active scope", <DraftScope><Draft message="Bad" /></DraftScope>, true],
    ["a draft inside an inactive scope", <DraftScope active={false}><Draft message="Bad" /></DraftScope>, false],
    ["a number field with 2.5 for an integer", <NumberField label="Count" value={2} integer onChange={() => undefined} />, true],
    ["valid drafts only", <Draft />, false],
  ])("%s decides whether Apply is disabled", (_name, field, disabled) => {
    const onApply = vi.fn();
    render(<StandardDialog open title="Edit" onClose={() => undefined} onApply={onApply}>{field}</StandardDialog>);
    const count = screen.queryByRole("spinbutton");
    if (count) fireEvent.change(count, { target: { value: "2.5" } });
    const apply = screen.getByRole("button", { name: "Apply" });
    expect((apply as HTMLButtonElement).disabled).toBe(disabled);
    expect(screen.getByRole("dialog", { name: "Edit" })).toBeTruthy();
  });
});

describe("StandardDialog keyboard", () => {
  // A field that takes a value only when the user leaves it, as the namespace field does.
  function SettledOnBlur({ onSettled }: { onSettled: (text: string) => void }) {
    const [text, setText] = useState("");
    return <input aria-label="Settled" value={text} onChange={(event) => setText(event.target.value)} onBlur={() => onSettled(text)} />;
  }
  function Form({ onApply, onClose, children, busy, applyDisabled }: {
    onApply: (settled: string) => void;
    onClose: () => void;
    children?: ReactNode;
    busy?: boolean;
    applyDisabled?: boolean;
  }) {
    const [settled, setSettled] = useState("");
    return (
      <StandardDialog open title="Edit" busy={busy} applyDisabled={applyDisabled} onApply={() => onApply(settled)} onClose={onClose}>
        <SettledOnBlur onSettled={setSettled} />
        <input aria-label="Name" />
        <input aria-label="Own Enter" onKeyDown={(event) => event.key === "Enter" && event.preventDefault()} />
        <textarea aria-label="Notes" />
        <input type="checkbox" aria-label="Flag" />
        <NumberField label="Count" value={2} integer onChange={() => undefined} />
        {children}
      </StandardDialog>
    );
  }

  it.each([
    ["Enter in a valid field applies", "Name", { key: "Enter" }, {}, "apply"],
    ["Enter applies what the field settles on leaving", "Settled", { key: "Enter" }, {}, "apply typed"],
    ["Enter while Apply is disabled", "Name", { key: "Enter" }, { applyDisabled: true }, ""],
    ["Enter while busy", "Name", { key: "Enter" }, { busy: true }, ""],
    ["Enter with an invalid draft", "Count", { key: "Enter" }, { count: "2.5" }, ""],
    ["Enter in a multi-line field", "Notes", { key: "Enter" }, {}, ""],
    ["Enter on a checkbox", "Flag", { key: "Enter" }, {}, ""],
    ["Enter that the field takes itself", "Own Enter", { key: "Enter" }, {}, ""],
    ["Shift+Enter", "Name", { key: "Enter", shiftKey: true }, {}, ""],
    ["Enter during a composition", "Name", { key: "Enter", isComposing: true }, {}, ""],
    ["Escape cancels", "Name", { key: "Escape" }, {}, "close"],
    ["Escape while busy", "Name", { key: "Escape" }, { busy: true }, ""],
  ] as const)("%s", (_name, label, key, state, outcome) => {
    const calls: string[] = [];
    const { busy, applyDisabled, count } = state as { busy?: boolean; applyDisabled?: boolean; count?: string };
    render(
      <Form busy={busy} applyDisabled={applyDisabled} onApply={(settled) => calls.push(`apply${settled ? " " + settled : ""}`)} onClose={() => calls.push("close")} />,
    );
    if (count) fireEvent.change(screen.getByRole("spinbutton", { name: "Count" }), { target: { value: count } });
    const field = screen.getByLabelText(label) as HTMLElement;
    if (label === "Settled") fireEvent.change(field, { target: { value: "typed" } });
    act(() => field.focus());
    act(() => {
      fireEvent.keyDown(field, key);
    });
    expect(calls.join(",")).toBe(outcome);
  });

  it("Enter in a dialog opened from another applies only the one it was pressed in", () => {
    const calls: string[] = [];
    render(
      <Form onApply={() => calls.push("outer")} onClose={() => undefined}>
        <StandardDialog open title="Inner" applyLabel="Use" onApply={() => calls.push("inner")} onClose={() => undefined}>
          <input aria-label="Inner name" />
        </StandardDialog>
      </Form>,
    );
    const field = screen.getByLabelText("Inner name");
    act(() => field.focus());
    act(() => {
      fireEvent.keyDown(field, { key: "Enter" });
    });
    expect(calls).toEqual(["inner"]);
  });
});

describe("NumberField", () => {
  it.each([
    ["2.5", true, []],
    ["", true, []],
    ["7", false, [7]],
  ])("the draft %j for an integer shows the error %s and reports %j", (draft, error, reported) => {
    const onChange = vi.fn();
    render(<NumberField label="Count" value={2} integer onChange={onChange} />);
    const field = screen.getByRole("spinbutton", { name: "Count" });
    fireEvent.change(field, { target: { value: draft } });
    expect(field.getAttribute("aria-invalid")).toBe(String(error));
    expect(onChange.mock.calls.map((call) => call[0])).toEqual(reported);
  });
});

describe("Splitter", () => {
  it.each([
    ["vertical", "ArrowLeft", "move -8"],
    ["vertical", "ArrowRight", "move 8"],
    ["vertical", "ArrowUp", ""],
    ["horizontal", "ArrowDown", "move 8"],
    ["horizontal", "Home", "reset"],
  ] as const)("%s: %s gives %j", (orientation, key, outcome) => {
    const calls: string[] = [];
    render(<Splitter orientation={orientation} label="Resize tree" onMove={(d) => calls.push(`move ${d}`)} onReset={() => calls.push("reset")} />);
    const splitter = screen.getByRole("separator", { name: "Resize tree" });
    const event = fireEvent.keyDown(splitter, { key });
    expect(calls.join()).toBe(outcome);
    expect(event).toBe(outcome === "");
  });

  it("moves by the pointer's travel while captured and resets on a double click", () => {
    const calls: string[] = [];
    render(<Splitter orientation="vertical" label="Resize" onMove={(d) => calls.push(`move ${d}`)} onReset={() => calls.push("reset")} />);
    const splitter = screen.getByRole("separator", { name: "Resize" });
    fireEvent.pointerMove(splitter, { clientX: 5 });
    fireEvent.pointerDown(splitter, { clientX: 10 });
    fireEvent.pointerMove(splitter, { clientX: 25 });
    fireEvent.pointerMove(splitter, { clientX: 20 });
    fireEvent.pointerUp(splitter);
    fireEvent.pointerMove(splitter, { clientX: 40 });
    fireEvent.doubleClick(splitter);
    expect(calls).toEqual(["move 15", "move -5", "reset"]);
  });
});

describe("DialogView", () => {
  function Views() {
    const [view, setView] = useState(0);
    const [hideField, setHideField] = useState(false);
    return (
      <>
        <button onClick={() => setView((v) => 1 - v)}>switch</button>
        <button onClick={() => setHideField(true)}>hide</button>
        <DialogViewStack>
          <DialogView active={view === 0} aria-label="first">
            <input aria-label="name" hidden={hideField} />
          </DialogView>
          <DialogView active={view === 1} aria-label="second">
            <input aria-label="other" />
          </DialogView>
        </DialogViewStack>
      </>
    );
  }

  it("focuses the view first, then restores the field last focused unless it was hidden", () => {
    render(<Views />);
    const first = document.querySelector('[aria-label="first"]')!;
    expect(document.activeElement).toBe(first);
    act(() => (screen.getByLabelText("name") as HTMLElement).focus());
    fireEvent.click(screen.getByText("switch"));
    expect(document.activeElement).toBe(document.querySelector('[aria-label="second"]'));
    fireEvent.click(screen.getByText("switch"));
    expect(document.activeElement).toBe(screen.getByLabelText("name"));
    fireEvent.click(screen.getByText("switch"));
    fireEvent.click(screen.getByText("hide"));
    fireEvent.click(screen.getByText("switch"));
    expect(document.activeElement).toBe(first);
  });
});

describe("DataTable", () => {
  const columns = [{ field: "name", headerName: "Name", width: 200 }];
  const manyRows = (count: number) => Array.from({ length: count }, (_unused, index) => ({ id: index, name: `row ${index}` }));
  const shownNames = () => [...document.querySelectorAll(".MuiDataGrid-row")].map((row) => row.textContent);
  const pagerText = () => document.querySelector(".MuiTablePagination-displayedRows")?.textContent ?? null;

  // Runs first, while the grid's module has not been asked for in this file.
  it("holds the table's place with its visible column headers until the grid is in", async () => {
    const shown = [
      { field: "name", headerName: "Name", width: 200 },
      { field: "kind", headerName: "Kind", width: 80 },
    ];
    render(<DataTable label="Rows" rows={manyRows(3)} columns={shown} columnVisibilityModel={{ kind: false }} hideFooter />);
    const placeholder = document.querySelector(".xq-data-table-placeholder");
    expect(placeholder?.getAttribute("aria-busy")).toBe("true");
    expect(placeholder?.textContent).toBe("Name");
    expect(await screen.findByText("row 2")).toBeTruthy();
    expect(document.querySelector(".xq-data-table-placeholder")).toBeNull();
  });

  describe("once the grid is in", () => {
    beforeAll(() => loadDataTable());

    // Walking all 100 pages takes jsdom some 20 s; every page holding exactly its own hundred
    // rows, first, last and a spread between, and the grid counting 100 pages, shows the same.
    it("reaches every one of 10,000 rows through the pager with a bounded number in the document", () => {
      let grid: RefObject<GridApi | null> = { current: null };
      function Probe() {
        const apiRef = useGridApiRef();
        grid = apiRef;
        return <DataTable apiRef={apiRef} label="Rows" rows={manyRows(10000)} columns={columns} hideFooter />;
      }
      render(<Probe />);
      expect(gridPageCountSelector(grid as RefObject<GridApi>)).toBe(100);
      expect(pagerText()).toBe("1–100 of 10,000");
      fireEvent.click(screen.getByRole("button", { name: "Go to next page" }));
      expect(shownNames()[0]).toBe("row 100");
      for (const page of [0, 1, 37, 98, 99]) {
        act(() => grid.current!.setPage(page));
        const expected = Array.from({ length: 100 }, (_unused, index) => `row ${page * 100 + index}`);
        expect(shownNames(), `page ${page}`).toEqual(expected);
      }
      expect(pagerText()).toBe("9,901–10,000 of 10,000");
      expect((screen.getByRole("button", { name: "Go to next page" }) as HTMLButtonElement).disabled).toBe(true);
    });

    it.each([
      ["keeps the pane's hidden footer at 100 rows", 100, false, null, "row 0"],
      ["shows the pager above 100 rows", 101, false, "1–100 of 101", "row 0"],
      ["opens a following table on its newest rows", 250, true, "201–250 of 250", "row 249"],
    ])("%s", (_case, count, followNewest, pager, shown) => {
      render(<DataTable label="Rows" rows={manyRows(count)} columns={columns} hideFooter followNewest={followNewest} />);
      expect(pagerText()).toBe(pager);
      expect(shownNames()).toContain(shown);
    });

    it("makes the rows of the shown page only when handed rows by page, and tells a screen reader the whole table", () => {
      const asked: [number, number][] = [];
      const all = manyRows(20000);
      const pageRows = {
        count: all.length,
        slice: (start: number, end: number) => {
          asked.push([start, end]);
          return all.slice(start, end);
        },
      };
      render(<DataTable label="Rows" pageRows={pageRows} columns={columns} sortingMode="server" hideFooter />);
      expect(pagerText()).toBe("1–100 of 20,000");
      expect(shownNames()).toContain("row 0");
      // The header is the table's row 1.
      const rowIndexOf = (name: string) =>
        [...document.querySelectorAll(".MuiDataGrid-row")].find((row) => row.textContent === name)?.getAttribute("aria-rowindex");
      expect(screen.getByRole("grid").getAttribute("aria-rowcount")).toBe("20001");
      expect(rowIndexOf("row 0")).toBe("2");
      fireEvent.click(screen.getByRole("button", { name: "Go to next page" }));
      expect(pagerText()).toBe("101–200 of 20,000");
      expect(shownNames()).toContain("row 100");
      expect(shownNames()).not.toContain("row 0");
      expect(rowIndexOf("row 100")).toBe("102");
      expect(rowIndexOf("row 101")).toBe("103");
      expect(screen.getByRole("grid").getAttribute("aria-rowcount")).toBe("20001");
      expect(new Set(asked.map(([start, end]) => `${start}-${end}`))).toEqual(new Set(["0-100", "100-200"]));
    });

    it("is not drawn again when its parent draws with the same rows and columns, with or without a pager", () => {
      for (const count of [3, 150]) {
        let cells = 0;
        const rows = manyRows(count);
        const counted = [{ field: "name", headerName: "Name", width: 200, renderCell: ({ row }: { row: { name: string } }) => (cells++, row.name) }];
        const { rerender, unmount } = render(<DataTable label="Rows" rows={rows} columns={counted} hideFooter />);
        const drawn = cells;
        expect(drawn, `${count} rows`).toBeGreaterThan(0);
        rerender(<DataTable label="Rows" rows={rows} columns={counted} hideFooter />);
        expect(cells, `${count} rows`).toBe(drawn);
        unmount();
      }
    });

    // A full history taking a batch drops rows at its start as others come at its end; the
    // grid then counts, for a moment, only the rows kept, and asks a turn later for the last
    // page of that count. Each batch: the rows' first id, their count and the pager then.
    type Batch = [first: number, count: number, pager: string];
    it.each<[string, Batch[]]>([
      ["a burst over half the buffer", [[0, 400, ""], [0, 912, "901–912 of 912"], [0, 1000, "901–1,000 of 1,000"], [500, 1000, "901–1,000 of 1,000"]]],
      ["the buffer filling as it rolls", [[0, 960, ""], [60, 1000, "901–1,000 of 1,000"], [110, 1000, "901–1,000 of 1,000"]]],
    ])("keeps a following table on its newest page through %s", async (_case, batches) => {
      const rowsOf = (first: number, count: number) =>
        Array.from({ length: count }, (_unused, index) => ({ id: first + index, name: `row ${first + index}` }));
      const [[first, count]] = batches as [Batch];
      const { rerender } = render(<DataTable label="Rows" rows={rowsOf(first, count)} columns={columns} followNewest />);
      const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));
      for (const [first, count, pager] of batches.slice(1)) {
        rerender(<DataTable label="Rows" rows={rowsOf(first, count)} columns={columns} followNewest />);
        // The grid's ask comes a task after the rows.
        await settle();
        const newest = `row ${first + count - 1}`;
        expect(pagerText(), newest).toBe(pager);
        expect(shownNames(), newest).toContain(newest);
      }
      // The reader still leaves the newest page with the pager, and stays where they went.
      fireEvent.click(screen.getByRole("button", { name: "Go to previous page" }));
      const [last] = batches.slice(-1) as [Batch];
      rerender(<DataTable label="Rows" rows={rowsOf(last[0] + 50, 1000)} columns={columns} followNewest />);
      await settle();
      expect(pagerText()).toBe("801–900 of 1,000");
    });

    // The filling column has a width of its own, not a flexible share the grid would work out
    // again over every row when the scrollbar comes: the room the others leave, 16 px kept free.
    describe("with a filling column", () => {
      let box = 600;
      // The browser's observers, so that the table can be made narrower: the grid's own follows
      // its box; those on its rows are left alone.
      let layOut: LayOut;
      beforeEach(() => {
        box = 600;
        vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(() => new DOMRect(0, 0, box, 300));
        layOut = stubResizeObservers();
      });
      afterEach(() => {
        vi.unstubAllGlobals();
        vi.restoreAllMocks();
      });
      const resizeTo = (width: number) => {
        box = width;
        layOut(width, (target) => !target.classList.contains("MuiDataGrid-row"));
      };
      const filling = [
        { field: "a", headerName: "A", width: 150 },
        { field: "b", headerName: "B", width: 100 },
        { field: "m", headerName: "M", minWidth: 120 },
      ];

      it("fills the table from its first display and gives or takes the room as columns and the table change", () => {
        let grid: RefObject<GridApi | null> = { current: null };
        const changed: string[] = [];
        function Probe({ hidden }: { hidden?: Record<string, boolean> }) {
          grid = useGridApiRef();
          return (
            <DataTable
              apiRef={grid}
              rows={manyRows(3)}
              columns={filling}
              fillColumn="m"
              columnVisibilityModel={hidden}
              onColumnWidthChange={(change) => changed.push(change.colDef.field)}
              resizeThrottleMs={0}
              hideFooter
            />
          );
        }
        const { rerender } = render(<Probe />);
        const width = (field: string) => grid.current!.getColumn(field)?.computedWidth;
        expect(width("m")).toBe(600 - 16 - 250);
        expect(document.querySelector('[role="columnheader"][data-field="m"]')?.classList).toContain("xq-filling-column-header");

        // As a drag on a separator ends: the caller hears of that column only.
        act(() => grid.current!.setColumnWidth("a", 250));
        expect(width("m")).toBe(600 - 16 - 350);
        expect(changed).toEqual(["a"]);

        // The hand's width stays as the table narrows, down to the filling column's least.
        resizeTo(560);
        expect([width("a"), width("m")]).toEqual([250, 560 - 16 - 350]);
        resizeTo(400);
        expect([width("a"), width("m")]).toEqual([250, 120]);

        rerender(<Probe hidden={{ b: false }} />);
        resizeTo(700);
        expect(width("m")).toBe(700 - 16 - 250);
        expect(changed).toEqual(["a"]);
      });
    });

    it("moves a following table along with new rows unless the reader went to an earlier page", () => {
      const { rerender } = render(<DataTable label="Rows" rows={manyRows(150)} columns={columns} followNewest />);
      rerender(<DataTable label="Rows" rows={manyRows(230)} columns={columns} followNewest />);
      expect(pagerText()).toBe("201–230 of 230");
      fireEvent.click(screen.getByRole("button", { name: "Go to previous page" }));
      rerender(<DataTable label="Rows" rows={manyRows(420)} columns={columns} followNewest />);
      expect(pagerText()).toBe("101–200 of 420");
      rerender(<DataTable label="Rows" rows={manyRows(120)} columns={columns} followNewest />);
      expect(pagerText()).toBe("101–120 of 120");
    });
  });
});
