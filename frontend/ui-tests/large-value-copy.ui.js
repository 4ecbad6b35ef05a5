// Connected to the UI peer: Copy in the value editor of the 16 MiB ByteString (raw, as binary
// data), of the 16 MiB String (raw, as JSON) and of the Double[1000000] (raw, as XML) puts the
// whole value on the clipboard, read and encoded by the native side; the runner saves each
// clipboard for large_value_check.mjs, which compares them with what node-opcua's client reads
// from the peer. The ByteString's Base64 text and its binary copy are pasted back into its
// editor first: the native side reads the 16 MiB from the clipboard and keeps them, the page
// shows their size and first part, and its paste has the native side decode them; the String's
// 16 MiB of JSON text is read the same way and its paste refused with a sentence, since a JSON
// paste reads at most 8 MiB. Prints the time from the click on the
// format to "Copied", from the click on Paste to the clipboard's size in the paste dialog, and
// from the dialog's Paste to the pasted value, each with the longest frame meanwhile (the read
// and the paste also with the page's longest task and where the long ones stood; a run with
// --screenshot takes "binary-paste" of the dialog with the 16 MiB read). The
// ByteString is then pasted into the Value Editor of the Tools menu and copied from there, and
// that copy is the one compared.
xqUi.run(async (ui) => {
  await ui.openLargeValues();

  const row = (name) => ui.all("treeitem", name)[0];
  const attribute = ui.attribute;
  const valueText = () => ui.attributeText("Value");
  const editors = () => ui.all("dialog", /^(View|Edit) Value/);

  const figures = [];
  // The editor of a text this large shows it by its size; an array's shows its first page.
  const whole = (shown) => /too large to edit/.test(shown.textContent) || shown.querySelector("table.xq-array-grid tbody tr");
  // The clipboard each copy leaves is saved as `saved` for the check, when named; `paste` says
  // whether it is pasted back: the 16 MiB String's JSON is more than a JSON paste reads and is
  // refused with a sentence, the ByteString's Base64 text (22 MiB) and its bytes paste whole.
  const cases = [
    ["LargeText", "String, 16 MiB", "Raw value as JSON", "text", "refused"],
    ["LargeDoubles", "Double[1000000]", "Raw value as XML", "xml", ""],
    ["LargeBytes", "ByteString, 16 MiB", "Raw value as Binary (Base64)", "", "pasted"],
    // Last: its copy goes on into the Value Editor of the Tools menu, away from the tree.
    ["LargeBytes", "ByteString, 16 MiB", "Raw value as Binary (native)", "bytes", "pasted"],
  ];
  for (const [name, summary, choice, saved, pasteBack] of cases) {
    (await ui.waitFor(() => row(name), `${name} in the tree`)).click();
    await ui.waitFor(() => ui.selected(row(name)), `${name} to be selected`);
    await ui.waitFor(() => valueText().startsWith(summary), `the summary of ${name}`);
    attribute("Value").querySelector(".xq-attribute-line").dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
    const dialog = await ui.waitFor(() => editors().find((shown) => !/Reading typed attribute/.test(shown.textContent) && whole(shown)),
      `the editor of the whole ${name}`);
    ui.button("Copy", dialog).click();
    const clicked = performance.now();
    let caption;
    const copyFrame = await ui.longestFrame(async () => {
      await ui.click("menuitem", choice);
      caption = await ui.waitFor(() => dialog.querySelector(".xq-value-clipboard-caption"), `the outcome of the Copy of ${name}`);
    });
    if (caption.textContent !== "Copied") throw new Error(`the Copy of ${name} failed: ${caption.textContent}`);
    figures.push(`${name}: ${choice} copied in ${Math.round(performance.now() - clicked)} ms, longest frame meanwhile ${copyFrame} ms`);
    if (pasteBack) {
      // A text clipboard of 16 MiB and more, well over the 6 MiB the page itself takes.
      const readWhole = (shown) => saved === "bytes" ? /16773124 bytes from the clipboard/.test(shown.textContent)
        : Number(/([\d,]+) characters from the clipboard/.exec(shown.textContent)?.[1].replace(/,/g, "")) > 16_000_000;
      ui.button("Paste", dialog).click();
      const reading = performance.now();
      const read = await ui.timeOpening(reading, () => ui.click("menuitem", choice),
        () => ui.all("dialog", /^Paste /).find(readWhole),
        "the 16 MiB read from the clipboard", ui.hangTimeout)
        .catch((error) => {
          const shown = ui.all("dialog", /^Paste /).map((entry) => entry.textContent.slice(0, 300)).join(" | ");
          throw new Error(`${error.message}; the paste dialog shows: ${shown}`);
        });
      const paste = read.opened;
      figures.push(`${name} read from the clipboard for its paste in ${Math.round(read.drawn)} ms, longest frame meanwhile ${read.frame} ms` +
        ` (the page's longest task ${Math.round(read.longestTask)} ms; tasks over 20 ms and frames over 30 ms (F): ${read.gaps.join(" ")})`);
      if (window.__xqUiTest.screenshotRequest && saved === "bytes") {
        ui.request("screenshot-binary-paste");
        await ui.sleep(1500);
      }
      const pasting = performance.now();
      const pasted = await ui.timeOpening(pasting, () => ui.button("Paste", paste).click(),
        () => (paste.isConnected ? paste.querySelector(".Mui-error") : /too large to edit/.test(dialog.textContent)),
        `the pasted ${name} in its editor`);
      if (pasteBack === "refused") {
        const told = paste.isConnected ? /The clipboard's text is larger[^.]*\.[^.]*\./.exec(paste.textContent)?.[0] ?? "" : "";
        if (!told) throw new Error(`the paste of ${name} as JSON ended with "${paste.isConnected ? paste.textContent.slice(-300) : "the value pasted"}"`);
        figures.push(`${name} refused in ${Math.round(pasted.drawn)} ms: "${told}"`);
        ui.button("Cancel", paste).click();
        await ui.waitFor(() => !paste.isConnected, `the paste dialog of ${name} to close`);
      } else {
        if (paste.isConnected) throw new Error(`the paste of ${name} failed: ${paste.textContent.slice(-300)}`);
        figures.push(`${name} (${choice}) pasted back in ${Math.round(pasted.drawn)} ms, longest frame meanwhile ${pasted.frame} ms` +
        ` (the page's longest task ${Math.round(pasted.longestTask)} ms; tasks over 20 ms and frames over 30 ms (F): ${pasted.gaps.join(" ")})`);
      }
    }
    ui.button("Cancel", dialog).click();
    await ui.waitFor(() => editors().length === 0, `the editor of ${name} to close`);
    if (saved === "bytes") await copyInValueEditor(name);
    if (saved) await ui.saveClipboard(saved);
  }
  return figures.join("; ");

  // The clipboard's 16 MiB pasted into the Value Editor of the Tools menu, a value of no node,
  // and copied from there: the native side encodes it, and the runner's save of that copy is
  // what the check compares with the peer's bytes.
  async function copyInValueEditor(name) {
    await ui.click("button", "Tools");
    await ui.click("menuitem", "Value Editor");
    const pane = await ui.find("region", "Value Editor");
    const inPane = (role, label) => ui.all(role, label).filter((element) => pane.contains(element));
    const box = await ui.waitFor(() => inPane("combobox", "DataType")[0], "the DataType field");
    box.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(box, "ByteString");
    box.dispatchEvent(new Event("input", { bubbles: true }));
    (await ui.find("option", /^ByteString · /)).click();
    await ui.waitFor(() => inPane("combobox", "DataType")[0]?.value.startsWith("ByteString · "), "the type ByteString");
    const menuEntry = async (kind) => {
      const button = await ui.waitFor(() => inPane("button", kind).find((shown) => !shown.disabled), `an enabled ${kind} button`);
      button.click();
      const menu = await ui.find("menu", `${kind} formats`);
      return ui.waitFor(() => Array.from(menu.querySelectorAll('[role="menuitem"]')).find((item) => ui.accessibleName(item) === "Binary (native)"),
        `the ${kind} entry "Binary (native)"`);
    };
    (await menuEntry("Paste")).click();
    const paste = await ui.find("dialog", /^Paste /);
    await ui.waitFor(() => /16773124 bytes from the clipboard/.test(paste.textContent), "the 16 MiB read from the clipboard");
    ui.button("Paste", paste).click();
    await ui.waitFor(() => !paste.isConnected || paste.querySelector(".Mui-error"), "the paste into the Value Editor");
    if (paste.isConnected) throw new Error(`the paste of ${name} into the Value Editor failed: ${paste.textContent}`);
    const caption = () => pane.querySelector(".xq-value-clipboard-caption")?.textContent ?? "";
    const clicked = performance.now();
    // The encode runs off the program's main thread, so the page keeps drawing meanwhile.
    const copyFrame = await ui.longestFrame(async () => {
      (await menuEntry("Copy")).click();
      await ui.waitFor(() => caption() !== "", `the outcome of the Value Editor's Copy of ${name}`);
    });
    if (caption() !== "Copied") throw new Error(`the Value Editor's Copy of ${name} failed: ${caption()}`);
    figures.push(`${name}: copied from the Value Editor in ${Math.round(performance.now() - clicked)} ms, longest frame meanwhile ${copyFrame} ms`);
  }
});
