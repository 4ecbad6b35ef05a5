// The Value Editor of the Tools menu, driven as a user does against the program's own native
// value service (conversions need no server):
// - a Byte refuses "300" and "-5" with their texts; a value copied as JSON is pasted back; an
//   Int32 copied as XML is refused by a Byte; a paste that does not decode keeps the value;
//   "Reset" gives the type's default again;
// - a 2 × 0 matrix cannot be copied as XML (the menu entry says why) but as binary;
// - a StatusCode's "Hex code" refuses nine digits;
// - an Int64 extreme, a Double array, a LocalizedText, a Range and a DataValue with status and
//   time stamps go through every encoding and form the clipboard offers, through the native
//   text and binary clipboards, and come back unchanged (read back as JSON each time);
// - a Double array of 100,000 elements and a Range array of 10,000 open, page through and take
//   an edit; the frame times are measured in the page and printed ("FRAMES ..."), never judged
//   here: only that the table keeps a window of rows in the document is.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  await ui.click("button", "Tools");
  await ui.click("menuitem", "Value Editor");
  const pane = await ui.find("region", "Value Editor");
  const screenshot = window.__xqUiTest && window.__xqUiTest.screenshotRequest;

  const inPane = (role, name) => ui.all(role, name).filter((element) => pane.contains(element));
  const field = (name) => ui.waitFor(() => inPane("textbox", name)[0], `the field "${name}"`);
  const dialogNamed = (name) => ui.all("dialog").find((dialog) => matches(ui.accessibleName(dialog), name));
  const matches = (text, wanted) => (wanted instanceof RegExp ? wanted.test(text) : text === wanted);
  const paneText = () => pane.textContent.replace(/\s+/g, " ");

  function setText(element, text) {
    element.focus();
    const prototype = element.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, "value").set.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  }
  function leave(element) {
    if (document.activeElement === element) element.blur();
    else element.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
  }
  // Types a value and leaves the field, as a user tabbing on does; numbers then carry the
  // native side's digits.
  async function enter(name, text) {
    const element = await field(name);
    setText(element, text);
    leave(element);
    await ui.sleep(150);
    return element;
  }
  async function chooseType(name) {
    const box = await ui.waitFor(() => inPane("combobox", "DataType")[0], "the DataType field");
    setText(box, name);
    const option = await ui.find("option", new RegExp(`^${name} · `), ui.hangTimeout).catch(() => undefined);
    if (!option) throw new Error(`the DataType list offers no ${name}`);
    option.click();
    await ui.waitFor(() => inPane("combobox", "DataType")[0]?.value.startsWith(`${name} · `), `the type ${name}`);
    await ui.sleep(150);
  }
  const clipboardButton = (name) => ui.waitFor(() => inPane("button", name)[0], `the ${name} button`);
  async function openMenu(kind) {
    const button = await clipboardButton(kind);
    // A change reports its draft state a moment after it shows.
    await ui.waitFor(() => !button.disabled, `an enabled ${kind} button`, ui.hangTimeout).catch(() => {
      throw new Error(`${kind} stays disabled: ${paneText()}`);
    });
    button.click();
    return ui.find("menu", `${kind} formats`);
  }
  const menuItem = (menu, name) => ui.waitFor(
    () => Array.from(menu.querySelectorAll('[role="menuitem"]')).find((item) => ui.accessibleName(item) === name),
    `the menu entry "${name}"`);
  async function closeMenu(menu) {
    menu.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await ui.waitFor(() => ui.all("menu").length === 0, "the menu to close");
  }
  const caption = () => pane.querySelector(".xq-value-clipboard-caption")?.textContent ?? "";
  async function copy(entry) {
    const menu = await openMenu("Copy");
    const item = await menuItem(menu, entry);
    if (item.getAttribute("aria-disabled") === "true") throw new Error(`"${entry}" cannot be copied: ${item.title}`);
    item.click();
    await ui.waitFor(() => ui.all("menu").length === 0 && !inPane("button", "Copy")[0]?.disabled && caption() !== "",
      `the copy as ${entry}`);
    if (caption() !== "Copied") throw new Error(`copying as ${entry} failed: ${caption()}`);
  }
  const pasteField = (dialog) => dialog.querySelector("textarea:not([aria-hidden])");
  // Opens the paste dialog of that entry and waits for it to have read the clipboard.
  async function openPaste(entry) {
    const menu = await openMenu("Paste");
    (await menuItem(menu, entry)).click();
    const dialog = await ui.waitFor(() => dialogNamed(/^Paste /), "the Paste dialog");
    const text = await ui.waitFor(() => pasteField(dialog) && pasteField(dialog).value, `the clipboard in the dialog for ${entry}`);
    return { dialog, text };
  }
  const dialogButton = (dialog, name) => Array.from(dialog.querySelectorAll("button")).find((button) => button.textContent.trim() === name);
  const dialogError = (dialog) => dialog.querySelector(".Mui-error.MuiFormHelperText-root")?.textContent ?? "";
  // Pastes what the clipboard holds (or `text` typed over it); resolves with the dialog's error
  // when it stays open.
  async function paste(entry, text) {
    const { dialog } = await openPaste(entry);
    if (text !== undefined) setText(pasteField(dialog), text);
    await ui.waitFor(() => dialogButton(dialog, "Paste") && !dialogButton(dialog, "Paste").disabled, "an enabled Paste");
    dialogButton(dialog, "Paste").click();
    await ui.waitFor(() => !document.contains(dialog) || dialogError(dialog), `the paste as ${entry}`);
    if (!document.contains(dialog)) {
      await ui.waitFor(() => ui.all("dialog").length === 0, "the dialog to close");
      return undefined;
    }
    const error = dialogError(dialog);
    dialogButton(dialog, "Cancel").click();
    await ui.waitFor(() => ui.all("dialog").length === 0, "the dialog to close");
    return error;
  }
  // The document as the clipboard's JSON shows it: copied, then read back in the paste dialog.
  async function asJson(entry) {
    await copy(entry);
    const { dialog, text } = await openPaste(entry);
    dialogButton(dialog, "Cancel").click();
    await ui.waitFor(() => ui.all("dialog").length === 0, "the dialog to close");
    return text;
  }

  const findings = [];

  // A run asked for a screenshot holds a structure in the pane first.
  if (screenshot) {
    await chooseType("Range");
    await enter("Low", "-1.5");
    await enter("High", "1e6");
    await ui.sleep(12000);
  }

  // ---- Byte: the Parts' texts, copy and paste, a refused type, bad input, Reset -----------
  await chooseType("Byte");
  const byteField = await field("Value");
  setText(byteField, "300");
  await ui.waitFor(() => paneText().includes("Integer is out of range"), '"Integer is out of range" for 300');
  setText(byteField, "-5");
  await ui.waitFor(() => paneText().includes("Enter an unsigned integer"), '"Enter an unsigned integer" for -5');
  if (!(await clipboardButton("Copy")).disabled) throw new Error("Copy stays enabled while the value is invalid");
  await enter("Value", "42");
  await ui.waitFor(() => !paneText().includes("Enter an unsigned integer"), "the error to clear");
  await copy("JSON");
  await enter("Value", "7");
  const copied = await paste("JSON");
  if (copied !== undefined) throw new Error(`pasting the copied Byte failed: ${copied}`);
  if ((await field("Value")).value !== "42") throw new Error(`the pasted Byte reads ${(await field("Value")).value}`);

  const undecodable = await paste("JSON", "{\"not\": a number");
  if (!undecodable) throw new Error("an undecodable paste was taken");
  if ((await field("Value")).value !== "42") throw new Error("an undecodable paste changed the value");

  await chooseType("Int32");
  await enter("Value", "5");
  await copy("XML");
  await chooseType("Byte");
  await enter("Value", "9");
  const { text: int32Xml } = await openPaste("XML");
  dialogButton(ui.all("dialog")[0], "Cancel").click();
  await ui.waitFor(() => ui.all("dialog").length === 0, "the dialog to close");
  const refused = await paste("XML");
  if (!refused) throw new Error(`a Byte took the Int32 ${int32Xml}`);
  if ((await field("Value")).value !== "9") throw new Error("the refused Int32 changed the Byte");
  findings.push(`Byte: 300 and -5 refused, 42 copied and pasted back, "${undecodable}" for bad JSON, ${int32Xml} refused with "${refused}"`);

  (await clipboardButton("Reset")).click();
  await ui.waitFor(() => inPane("textbox", "Value")[0]?.value === "0", "Reset to give 0");
  if (paneText().includes("Integer is out of range")) throw new Error("Reset left an error");

  // ---- A 2 × 0 matrix: no XML, binary is fine --------------------------------------------
  await chooseType("Int32");
  (await ui.waitFor(() => inPane("radio", "Array or matrix")[0], "the array shape")).click();
  await enter("Dimension count", "2");
  await enter("Size 1", "2");
  await enter("Size 2", "0");
  (await ui.waitFor(() => inPane("button", "Apply")[0], "the shape's Apply")).click();
  await ui.waitFor(() => paneText().includes("Empty array"), "the empty matrix");
  const menu = await openMenu("Copy");
  const xml = await menuItem(menu, "XML");
  const binary = await menuItem(menu, "Binary (native)");
  if (xml.getAttribute("aria-disabled") !== "true") throw new Error("XML is offered for a 2 × 0 matrix");
  const xmlWhy = "XML matrix dimensions must be positive Int32 values. Use Binary for an empty or oversized matrix.";
  if (xml.title !== xmlWhy) throw new Error(`the XML entry says "${xml.title}"`);
  if (binary.getAttribute("aria-disabled") === "true") throw new Error("Binary is refused for a 2 × 0 matrix");
  await closeMenu(menu);
  await copy("Binary (native)");
  const matrixBack = await paste("Binary (native)");
  if (matrixBack !== undefined) throw new Error(`the 2 × 0 matrix did not come back from binary: ${matrixBack}`);
  findings.push("2 × 0 matrix: XML disabled with its reason, binary copied and pasted");

  // ---- StatusCode: nine hexadecimal digits ------------------------------------------------
  await chooseType("StatusCode");
  const hex = await field("Hex code");
  // The kit's own input rule must not take the monospace face from a field asked to have it.
  if (!getComputedStyle(hex).fontFamily.includes("Commit Mono")) throw new Error(`"Hex code" is drawn in ${getComputedStyle(hex).fontFamily}`);
  setText(hex, "123456789");
  await ui.waitFor(() => paneText().includes("Enter 1–8 hexadecimal digits for the StatusCode."), "the nine-digit refusal");
  if (!(await clipboardButton("Copy")).disabled) throw new Error("Copy stays enabled with nine hex digits");
  setText(hex, "0x80AB0000");
  await ui.waitFor(() => !paneText().includes("Enter 1–8 hexadecimal digits"), "0x80AB0000 to be taken");
  await ui.waitFor(() => (inPane("combobox", "Known StatusCode")[0]?.value ?? "").includes("BadInvalidArgument"), "the name BadInvalidArgument");
  findings.push("StatusCode: nine digits refused, 0x80AB0000 named BadInvalidArgument");

  // ---- Round trips through every encoding and form ----------------------------------------
  const encodings = ["JSON", "XML", "Binary (native)", "Binary (Base64)"];
  async function roundTrip(label, formats, widest) {
    const reference = await asJson(widest);
    let trips = 0;
    for (const encoding of encodings) {
      for (const format of formats) {
        const entry = format ? `${format} as ${encoding}` : encoding;
        await copy(entry);
        if (encoding === "Binary (native)") {
          const { dialog } = await openPaste(entry);
          const note = dialog.textContent;
          dialogButton(dialog, "Cancel").click();
          await ui.waitFor(() => ui.all("dialog").length === 0, "the dialog to close");
          if (!/\d+ bytes from the clipboard/.test(note)) throw new Error(`the binary paste shows no byte count: ${note}`);
        }
        const failure = await paste(entry);
        if (failure !== undefined) throw new Error(`${label} as ${entry}: ${failure}`);
        const now = await asJson(widest);
        if (now !== reference) throw new Error(`${label} changed through ${entry}: ${reference} became ${now}`);
        trips += 1;
      }
    }
    findings.push(`${label}: ${trips} round trips unchanged (${reference.length > 120 ? reference.slice(0, 117) + "..." : reference})`);
  }

  await chooseType("Int64");
  await enter("Value", "-9223372036854775808");
  await roundTrip("Int64 minimum", [""], "JSON");
  if ((await field("Value")).value !== "-9223372036854775808") throw new Error(`the Int64 reads ${(await field("Value")).value}`);

  await chooseType("Double");
  (await ui.waitFor(() => inPane("radio", "Array or matrix")[0], "the array shape")).click();
  await ui.waitFor(() => paneText().includes("Empty array"), "an empty Double array");
  const doubles = await paste("JSON", "[0.1, -2.5e-300, 1.7976931348623157e308, 5e-324, 3]");
  if (doubles !== undefined) throw new Error(`the Double array was not pasted: ${doubles}`);
  await roundTrip("Double array", [""], "JSON");

  await chooseType("LocalizedText");
  await enter("Locale", "de-AT");
  await enter("Text", "Grüße, Welt ✓");
  await roundTrip("LocalizedText", [""], "JSON");

  await chooseType("Range");
  await enter("Low", "-1.5");
  await enter("High", "1e6");
  await roundTrip("Range", [""], "JSON");

  await chooseType("DataValue");
  const dataValue = '{"UaType":11,"Value":12.5,"Status":{"Code":1083310080},' +
    '"SourceTimestamp":"2024-05-06T07:08:09.1234567Z","SourcePicoseconds":12,"ServerTimestamp":"2024-05-06T07:08:10Z"}';
  const pasted = await paste("DataValue as JSON", dataValue);
  if (pasted !== undefined) throw new Error(`the DataValue was not pasted: ${pasted}`);
  await roundTrip("DataValue", ["Raw value", "Variant", "DataValue"], "DataValue as JSON");

  // ---- Large values -----------------------------------------------------------------------
  // Frames are sampled with requestAnimationFrame while each step runs.
  function sampleFrames() {
    const frames = [];
    let running = true;
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      frames.push(now - last);
      last = now;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return () => {
      running = false;
      const sorted = frames.slice(1).sort((a, b) => a - b);
      const at = (share) => Math.round(sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))] ?? 0);
      return { count: sorted.length, median: at(0.5), p95: at(0.95), longest: Math.round(sorted[sorted.length - 1] ?? 0) };
    };
  }
  const frameText = (name, figures, took) =>
    `${name} ${took} ms: ${figures.count} frames, ${figures.median} ms median, ${figures.p95} ms p95, ${figures.longest} ms longest`;
  const frameReport = [];
  const settle = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 300))));
  async function measure(name, step) {
    await settle();
    const stop = sampleFrames();
    const started = performance.now();
    await step();
    await settle();
    const took = Math.round(performance.now() - started);
    frameReport.push(frameText(name, stop(), took));
  }
  const table = () => pane.querySelector('table[aria-label="Value array"]');
  const rowsInDocument = () => table()?.querySelectorAll("tbody tr").length ?? 0;
  let mostRows = 0;
  const countRows = () => (mostRows = Math.max(mostRows, rowsInDocument()));
  const cell = (name) => ui.waitFor(() => inPane("button", name)[0], `the cell ${name}`);
  async function pageThrough() {
    for (const name of ["Go to next page", "Go to next page", "Go to next page", "Go to last page", "Go to previous page", "Go to first page"]) {
      const before = table()?.querySelector("tbody th")?.textContent;
      (await ui.waitFor(() => inPane("button", name)[0], `the pager's ${name}`)).click();
      await ui.waitFor(() => table()?.querySelector("tbody th")?.textContent !== before, `${name} to show other rows`);
      countRows();
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  }
  // The pane scrolls from the type down to the pager and back, 40 pixels a frame.
  async function scrollPane() {
    const scroller = (() => {
      for (let element = table(); element; element = element.parentElement) {
        if (element.scrollHeight > element.clientHeight + 4 && /auto|scroll/.test(getComputedStyle(element).overflowY)) return element;
      }
      return document.scrollingElement;
    })();
    for (let step = 0; step < 30; step += 1) {
      scroller.scrollTop = step < 15 ? scroller.scrollTop + 40 : scroller.scrollTop - 40;
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  }
  async function editInPlace(name, text) {
    const button = await cell(name);
    button.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
    const input = await ui.waitFor(() => inPane("textbox", name)[0], `the in-place editor of ${name}`);
    setText(input, text);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await ui.waitFor(() => inPane("button", name)[0]?.textContent === text, `${name} to show ${text}`);
  }
  // What another program put on the clipboard: the native text clipboard, written directly.
  async function putTextOnClipboard(text) {
    const pageReceive = window.__xqBinaryClipboardReceive;
    let answered;
    window.__xqBinaryClipboardReceive = (answer) => {
      const parsed = typeof answer === "string" ? JSON.parse(answer) : answer;
      if (parsed.id === "value-editor-script") answered = parsed;
      else if (pageReceive) pageReceive(answer);
    };
    window.xqWindow.postMessage("binary-clipboard:" + JSON.stringify({ id: "value-editor-script", action: "writeText", base64: btoa(text) }));
    await ui.waitFor(() => answered, "the native clipboard to take the text");
    window.__xqBinaryClipboardReceive = pageReceive;
    if (!answered.success) throw new Error("the native clipboard refused the generated document");
  }

  await chooseType("Double");
  (await ui.waitFor(() => inPane("radio", "Array or matrix")[0], "the array shape")).click();
  await ui.waitFor(() => paneText().includes("Empty array"), "an empty Double array");
  const large = Array.from({ length: 100000 }, (_, index) => `${index}.25`);
  await putTextOnClipboard(`[${large.join(",")}]`);
  await measure("Double[100000] paste", async () => {
    const failure = await paste("JSON");
    if (failure !== undefined) throw new Error(`the 100,000 Doubles were not pasted: ${failure}`);
    await cell("Edit Value[0]");
  });
  if ((await field("Size 1")).value !== "100000") throw new Error(`the pasted array has ${(await field("Size 1")).value} elements`);
  countRows();
  await measure("Double[100000] paging", pageThrough);
  await measure("Double[100000] scrolling", scrollPane);
  await measure("Double[100000] edit", () => editInPlace("Edit Value[3]", "0.1"));
  countRows();
  const doubleRows = mostRows;

  await chooseType("Range");
  (await ui.waitFor(() => inPane("radio", "Array or matrix")[0], "the array shape")).click();
  await ui.waitFor(() => paneText().includes("Empty array"), "an empty Range array");
  await measure("Range[10000] resize", async () => {
    await enter("Size 1", "10000");
    (await ui.waitFor(() => inPane("button", "Apply")[0], "the shape's Apply")).click();
    await cell("Edit Value[0].Low");
  });
  mostRows = 0;
  countRows();
  await measure("Range[10000] paging", pageThrough);
  await measure("Range[10000] scrolling", scrollPane);
  (await ui.waitFor(() => inPane("button", "Go to last page")[0], "the last page")).click();
  await measure("Range[10000] edit", () => editInPlace("Edit Value[9999].Low", "2.5"));
  countRows();
  const rangeRows = mostRows;

  const frames = `FRAMES ${frameReport.join("; ")}; rows in the document at most ${doubleRows} (Double) and ${rangeRows} (Range)`;
  console.log(frames);
  // Times are printed for reading; on any machine the table must show a page, not the array.
  if (doubleRows > 40 || rangeRows > 40) throw new Error(`the array table is not windowed: ${frames}`);
  return `${findings.join("; ")}; ${frames}`;
});
