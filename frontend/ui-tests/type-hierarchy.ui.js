// Values across the type hierarchy, against the node-opcua peer of peers/types_peer.mjs: each
// variable's Value opens in the attribute dialog as "Edit Value" and is written from there:
// - Integer and UInteger (abstract) with a wider concrete type chosen in the DataType list,
// - Number (abstract), Duration and UtcTime (derived from Double and DateTime) from the type the
//   dialog starts with;
// - a variable without CurrentWrite in its UserAccessLevel opens as "View Value" with the reason.
// The test runs peers/types_check.mjs afterwards: node-opcua's client reads every value back.
xqUi.run(async (ui) => {
  const { peerUrl: url, screenshotRequest } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer --peer-script types_peer.mjs");
  await ui.connect(url, { endpoint: /^None/ });

  const row = (name) => ui.all("treeitem").find((item) => item.querySelector(".xq-tree-label")?.textContent.trim() === name)
    ?? ui.all("treeitem", name)[0];
  const expand = async (name) => {
    const item = await ui.waitFor(() => row(name), `${name} in the tree`);
    if (item.getAttribute("aria-expanded") !== "true") item.querySelector(".xq-tree-toggle").click();
    await ui.waitFor(() => row(name)?.getAttribute("aria-expanded") === "true" && !row(name).getAttribute("aria-busy"),
      `${name} to open`);
  };
  await expand("TypesPeer");

  const attribute = ui.attribute;
  const valueText = () => ui.attributeText("Value");
  const inDialog = (dialog, role, name) => ui.all(role, name).filter((element) => dialog.contains(element));
  function setText(element, text) {
    element.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
    element.dispatchEvent(new Event("change", { bubbles: true }));
  }

  // Selects the variable and opens its Value; resolves with the dialog once its editor shows.
  async function openValue(name, title) {
    (await ui.waitFor(() => row(name), `${name} below TypesPeer`)).click();
    // The pane may still show the variable before while it draws this one.
    const shows = () => attribute("DisplayName")?.querySelector(".xq-attribute-value")?.textContent.includes(name);
    await ui.waitFor(() => shows() && attribute("Value") && valueText() !== "" && valueText() !== "—" && !/Loading/.test(valueText()),
      `the Value of ${name}`);
    const line = attribute("Value").querySelector(".xq-attribute-line");
    line.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
    const dialog = await ui.waitFor(() => ui.all("dialog").find((entry) => /(Edit|View) Value/.test(ui.accessibleName(entry))),
      `the Value dialog of ${name}`);
    await ui.waitFor(() => inDialog(dialog, "combobox", "DataType")[0] || inDialog(dialog, "textbox", "DataType")[0],
      // The first opening loads the value editor's code, which a loaded machine takes its time over.
      `the DataType field of ${name}`, ui.hangTimeout).catch(() => {
      throw new Error(`the Value dialog of ${name} shows no DataType field: ${dialog.textContent}`);
    });
    const shown = ui.accessibleName(dialog);
    if (shown !== title) throw new Error(`${name} opens as "${shown}", expected "${title}": ${dialog.textContent}`);
    return dialog;
  }
  const dataTypeText = (dialog) => (inDialog(dialog, "combobox", "DataType")[0] ?? inDialog(dialog, "textbox", "DataType")[0]).value;

  async function chooseType(dialog, label) {
    const box = inDialog(dialog, "combobox", "DataType")[0];
    if (!box) throw new Error(`no DataType list to choose ${label} from: ${dataTypeText(dialog)}`);
    setText(box, label.split(" · ")[0]);
    const option = await ui.find("option", label, ui.hangTimeout).catch(() => undefined);
    if (!option) {
      const offered = ui.all("option").map((entry) => entry.textContent).join(", ");
      throw new Error(`the DataType list offers no ${label}: ${offered}`);
    }
    option.click();
    await ui.waitFor(() => dataTypeText(dialog) === label, `the type ${label}`);
  }

  async function write(dialog, name, text) {
    const field = await ui.waitFor(() => inDialog(dialog, "textbox", "Value")[0], `the value field of ${name}`);
    setText(field, text);
    field.blur();
    const button = inDialog(dialog, "button", "Write")[0];
    await ui.waitFor(() => !button.disabled, `an enabled Write for ${name}`, ui.hangTimeout).catch(() => {
      throw new Error(`Write stays disabled for ${name}: ${dialog.textContent}`);
    });
    button.click();
    await ui.waitFor(() => /Last write: successful|Write failed/.test(dialog.textContent), `the write of ${name}`);
    if (!/Last write: successful/.test(dialog.textContent)) throw new Error(`${name}: ${dialog.textContent}`);
  }

  async function close(dialog) {
    const button = inDialog(dialog, "button", "Close")[0] ?? inDialog(dialog, "button", "Cancel")[0];
    button.click();
    await ui.waitFor(() => ui.all("dialog").length === 0, "the dialog to close");
  }

  const cases = [
    { name: "IntegerValue", starts: "Int32 · i=6", choose: "Int64 · i=8", text: "-9000000000" },
    { name: "UIntegerValue", starts: "UInt32 · i=7", choose: "UInt64 · i=9", text: "18000000000" },
    { name: "NumberValue", starts: "Double · i=11", text: "6.75" },
    { name: "DurationValue", starts: "Double · i=11", text: "1500" },
    { name: "UtcTimeValue", starts: "DateTime · i=13", text: "2027-03-04T05:06:07Z" },
  ];
  const done = [];
  for (const entry of cases) {
    const dialog = await openValue(entry.name, "Edit Value");
    if (dataTypeText(dialog) !== entry.starts) throw new Error(`${entry.name} starts at "${dataTypeText(dialog)}", expected "${entry.starts}"`);
    if (entry.choose) await chooseType(dialog, entry.choose);
    if (screenshotRequest && entry.name === "IntegerValue") await ui.sleep(15000);
    await write(dialog, entry.name, entry.text);
    done.push(`${entry.name} ${entry.choose ?? entry.starts} ${entry.text}`);
    await close(dialog);
  }

  const readOnly = await openValue("ReadOnlyValue", "View Value");
  const reason = "This value is read-only because the server does not grant this user CurrentWrite (UserAccessLevel).";
  await ui.waitFor(() => readOnly.textContent.includes(reason), "the read-only reason");
  if (inDialog(readOnly, "button", "Write").length > 0) throw new Error("a read-only value offers Write");
  if (screenshotRequest) await ui.sleep(15000);
  await close(readOnly);
  return `${done.join("; ")}; ReadOnlyValue opens as View Value with its reason`;
});
