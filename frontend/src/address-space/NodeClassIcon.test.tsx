import { useState } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { StandardDialog } from "../shared/components/Common";
import { ConnectionArea } from "../shared/components";
import {
  NamespaceArrayProvider,
  NamespaceField,
  NodeClassIcon,
  standardNamespace,
  type NamespaceArraySource,
  type NamespaceEntry,
} from "./index";

afterEach(cleanup);

describe("NodeClassIcon", () => {
  const classes = [
    ["Object", 1],
    ["Variable", 2],
    ["Method", 4],
    ["ObjectType", 8],
    ["VariableType", 16],
    ["ReferenceType", 32],
    ["DataType", 64],
    ["View", 128],
  ] as const;

  function icon(nodeClass: number, typeDefinitionId?: string) {
    const { container, unmount } = render(<NodeClassIcon node={{ nodeClass, typeDefinitionId }} />);
    const span = container.querySelector("span.xq-tree-icon")!;
    const shown = {
      title: span.getAttribute("title"),
      dataClass: span.getAttribute("data-class"),
      hidden: span.getAttribute("aria-hidden"),
      glyph: span.querySelector("svg")?.innerHTML ?? "",
      badge: span.querySelector(".xq-node-type-badge")?.textContent ?? "",
    };
    unmount();
    return shown;
  }

  it("gives every node class a glyph of its own and its name, hidden from readers beside the node's text", () => {
    const shown = classes.map(([, nodeClass]) => icon(nodeClass));
    shown.forEach((each, index) => {
      expect(each).toMatchObject({ title: classes[index]![0], dataClass: String(classes[index]![1]), hidden: "true" });
      expect(each.glyph).not.toBe("");
    });
    // A type looks like its instances, told apart by the badge alone.
    const instanceOf: Record<string, string> = { ObjectType: "Object", VariableType: "Variable" };
    for (const [name] of classes) {
      const each = shown[classes.findIndex(([n]) => n === name)]!;
      const instance = instanceOf[name];
      expect([name, each.badge]).toEqual([name, instance ? "T" : ""]);
      if (instance) expect(each.glyph).toBe(shown[classes.findIndex(([n]) => n === instance)]!.glyph);
    }
    const instances = shown.filter((each) => each.badge === "");
    expect(new Set(instances.map((each) => each.glyph)).size).toBe(instances.length);
  });

  it("shows a folder for a FolderType instance whatever its class, and a fallback for an unknown class", () => {
    const known = new Set(classes.map(([, nodeClass]) => icon(nodeClass).glyph));
    const folders = [1, 8].map((nodeClass) => icon(nodeClass, "i=61"));
    expect(folders.map((each) => each.title)).toEqual(["Folder", "Folder"]);
    expect(folders[0]!.glyph).toBe(folders[1]!.glyph);
    expect(known.has(folders[0]!.glyph)).toBe(false);
    const unknown = icon(256);
    expect(unknown.title).toBe("NodeClass 256");
    expect(known.has(unknown.glyph) || unknown.glyph === folders[0]!.glyph).toBe(false);
    // Any other type definition leaves the class's own glyph.
    expect(icon(2, "i=63").glyph).toBe(icon(2).glyph);
  });
});

describe("ConnectionArea", () => {
  it("makes the content inert and covers it while disconnected, and swallows drops", () => {
    const onClick = vi.fn();
    const { container, rerender } = render(
      <ConnectionArea connected={false}>
        <button onClick={onClick}>Read</button>
      </ConnectionArea>,
    );
    const area = container.querySelector(".xq-connection-area")!;
    expect(area.getAttribute("aria-disabled")).toBe("true");
    expect(area.querySelector("[inert]")).not.toBeNull();
    const overlay = area.querySelector(".xq-disconnected-overlay")!;
    expect(overlay.getAttribute("title")).toBe("Connect to an OPC UA server to use this area");
    expect(overlay.getAttribute("aria-hidden")).toBe("true");
    const dataTransfer = { dropEffect: "copy" };
    expect(fireEvent.dragOver(overlay, { dataTransfer })).toBe(false);
    expect(dataTransfer.dropEffect).toBe("none");
    expect(fireEvent.drop(overlay)).toBe(false);
    expect(fireEvent.contextMenu(overlay)).toBe(false);

    rerender(
      <ConnectionArea connected>
        <button onClick={onClick}>Read</button>
      </ConnectionArea>,
    );
    expect(area.getAttribute("aria-disabled")).toBe("false");
    expect(area.querySelector("[inert]")).toBeNull();
    expect(area.querySelector(".xq-disconnected-overlay")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Read" }));
    expect(onClick).toHaveBeenCalledOnce();
  });
});

function fakeCache(initial: readonly NamespaceEntry[] | undefined) {
  let entries = initial;
  const listeners = new Set<() => void>();
  const cache: NamespaceArraySource = {
    subscribeNamespaceArray: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    peekNamespaceArray: () => entries,
  };
  const publish = (next: readonly NamespaceEntry[] | undefined) => {
    entries = next;
    listeners.forEach((listener) => listener());
  };
  return { cache, publish };
}

const cachedArray = [
  { index: 1, uri: "urn:server" },
  { index: 3, uri: "urn:plant" },
];

function FieldInDialog({ cache, onChange, onClose }: { cache: NamespaceArraySource; onChange: (index: number) => void; onClose: () => void }) {
  const [value, setValue] = useState(1);
  return (
    <NamespaceArrayProvider cache={cache} enabled>
      <StandardDialog open title="Add node" onApply={() => undefined} onClose={onClose}>
        <NamespaceField
          value={value}
          onChange={(index) => {
            setValue(index);
            onChange(index);
          }}
        />
      </StandardDialog>
    </NamespaceArrayProvider>
  );
}

function setup() {
  const { cache, publish } = fakeCache(cachedArray);
  const onChange = vi.fn();
  const onClose = vi.fn();
  render(<FieldInDialog cache={cache} onChange={onChange} onClose={onClose} />);
  const input = screen.getByRole("combobox", { name: "Namespace" }) as HTMLInputElement;
  return { input, onChange, onClose, publish };
}

function type(input: HTMLInputElement, text: string) {
  fireEvent.focus(input);
  fireEvent.change(input, { target: { value: text } });
}

// Runs first: once the field's code is in, no field passes through its placeholder again.
describe("NamespaceField before its code is in", () => {
  it("shows the current namespace in a field of the same name, then becomes the editable field", async () => {
    const { cache } = fakeCache(cachedArray);
    render(<FieldInDialog cache={cache} onChange={vi.fn()} onClose={vi.fn()} />);
    const placeholder = screen.getByRole("textbox", { name: "Namespace" }) as HTMLInputElement;
    expect(placeholder.value).toBe("1 · urn:server");
    expect(placeholder.readOnly).toBe(true);
    const input = (await screen.findByRole("combobox", { name: "Namespace" })) as HTMLInputElement;
    expect(input.value).toBe("1 · urn:server");
  });
});

describe("NamespaceField", () => {
  beforeAll(async () => {
    await NamespaceField.load();
  });

  it("shows the current entry and offers the standard namespace first", () => {
    const { input } = setup();
    expect(input.value).toBe("1 · urn:server");
    expect(input.title).toBe("urn:server");
    fireEvent.mouseDown(input);
    fireEvent.keyDown(input, { key: "ArrowDown" });
    const offered = screen.getAllByRole("option").map((option) => option.textContent);
    expect(offered).toEqual([`0${standardNamespace.uri}`, "1urn:server", "3urn:plant"]);
  });

  it.each([
    ["an index no option has", "42", 42, "42 · Unknown namespace"],
    ["an option's full uri", "urn:plant", 3, "3 · urn:plant"],
    ["an index with blanks", " 0 ", 0, `0 · ${standardNamespace.uri}`],
  ])("commits %s on blur", (_case, text, index, shown) => {
    const { input, onChange } = setup();
    type(input, text);
    fireEvent.blur(input);
    expect(onChange).toHaveBeenCalledWith(index);
    expect(input.value).toBe(shown);
  });

  it("keeps an index out of range as an error and disables Apply", () => {
    const { input, onChange } = setup();
    const apply = screen.getByRole("button", { name: "Apply" }) as HTMLButtonElement;
    type(input, "65536");
    expect(apply.disabled).toBe(true);
    expect(screen.queryByText("Choose a namespace or enter an index from 0 to 65535")).toBeNull();
    fireEvent.blur(input);
    expect(onChange).not.toHaveBeenCalled();
    expect(input.value).toBe("65536");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(screen.queryByText("Choose a namespace or enter an index from 0 to 65535")).not.toBeNull();
  });

  it("restores the current text on Escape and leaves the dialog open", () => {
    const { input, onChange, onClose } = setup();
    type(input, "urn:nothing");
    fireEvent.keyDown(input, { key: "Escape" });
    expect(input.value).toBe("1 · urn:server");
    expect(onClose).not.toHaveBeenCalled();
    expect(onChange).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Apply" }) as HTMLButtonElement).disabled).toBe(false);
    // Without a draft the Escape is the dialog's again.
    fireEvent.keyDown(input, { key: "Escape" });
    expect(onClose).toHaveBeenCalledOnce();
  });

  it("follows the namespace cache", () => {
    const { input, publish } = setup();
    act(() => publish([{ index: 1, uri: "urn:renamed" }]));
    expect(input.value).toBe("1 · urn:renamed");
    act(() => publish(undefined));
    expect(input.value).toBe("1 · Unknown namespace");
    expect(input.title).toBe("Namespace 1 is not in the cached NamespaceArray");
  });
});
