// The Events pane against the node-opcua peer: the item dialog refuses a queue size of 0 and
// an empty select clause with its sentences; the Server object's events arrive with Time,
// Severity, SourceName, EventType and Message; query texts convert to blocks and back through
// the native normalisation, and a shared sub-expression stays in Query mode; an additional field
// is checked again when the EventType changes; a visual
// "Severity > 500" keeps only the severe events; a history buffer of 10 keeps 10 rows.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  // The peer also offers secure endpoints; these panes need only its plain one.
  await ui.connect(url, { endpoint: /^None/ });
  await ui.openEventsPane();

  const apply = async () => {
    const dialog = await ui.waitFor(() => document.querySelector('[role="dialog"]'), "the item dialog");
    const button = Array.from(dialog.querySelectorAll("button")).find((entry) => entry.textContent.trim() === "Add");
    if (!button) throw new Error("the dialog has no Add button");
    button.click();
  };
  const closed = () => ui.waitFor(() => ui.all("dialog").length === 0 && !document.querySelector('[role="dialog"]'), "the dialog to close");

  // The builder's sentences.
  await ui.click("button", "Add event monitored item");
  await ui.waitForText("Add Event MonitoredItem");
  await ui.type("Queue size", "0");
  await ui.click("button", "/Time");
  await apply();
  await ui.waitForText("Queue size must be between 1 and 100000");
  await ui.type("Queue size", "100");
  await ui.click("button", "/Time");
  await apply();
  await ui.waitForText("Select between 1 and 64 event fields");

  // WHERE texts through the native normalisation, both ways.
  await ui.click("button", "Query");
  await ui.type("Expression", "/Severity GREATERTHAN 500 AND OFTYPE i=2041");
  await ui.click("button", "Visual");
  await ui.find("group", "And block");
  await ui.find("group", "GreaterThan block");
  await ui.find("group", "OfType block");
  await ui.click("button", "Query");
  const expression = await ui.find("textbox", "Expression");
  const canonical = '((/Severity GREATERTHAN {"UaType":6,"Value":500}) AND (OFTYPE {"UaType":17,"Value":"i=2041"}))';
  await ui.waitFor(() => expression.value === canonical, `the canonical query, got ${expression.value}`);
  await ui.type("Expression", "$e0 FOR $e0 := ($e1 AND $e2), $e1 := (NOT $e2), $e2 := (ISNULL /Message)");
  await ui.click("button", "Visual");
  await ui.waitForText("This query shares subexpressions; keep it in Query mode to preserve those references");
  await ui.type("Expression", "/Severity GREATERTHAN");
  await ui.waitForText("Invalid Where-Clause: ");
  await ui.type("Expression", "");

  // An additional field picked in the event type's hierarchy, checked by the native side.
  await ui.click("button", "Add Fields");
  await ui.waitForText("Select event field");
  const common = ["EventId", "EventType", "SourceNode", "SourceName", "Time", "ReceiveTime", "Message", "Severity"];
  const pick = await ui.waitFor(() => ui.all("treeitem").find((item) => {
    const name = item.querySelector(".MuiListItemText-primary")?.textContent ?? "";
    return name !== "" && !common.includes(name);
  }), "a declaration of BaseEventType");
  const picked = pick.querySelector(".MuiListItemText-primary").textContent;
  pick.click();
  const fieldDialog = () => Array.from(document.querySelectorAll('[role="dialog"]')).pop();
  const addField = () => Array.from(fieldDialog().querySelectorAll("button")).find((entry) => entry.textContent.trim() === "Add");
  await ui.waitFor(() => addField() && !addField().disabled, `the picked field ${picked} to be checked`);
  addField().click();
  const additional = await ui.find("list", "Additional event fields");
  await ui.waitFor(() => additional.textContent.includes(picked), `${picked} among the additional fields`);
  // The additional fields are checked again when the EventType changes: under a type that is no
  // event type the field is shown as not fitting and the item cannot be added.
  await ui.type("EventType", "i=58");
  await ui.waitForText(/: EventType must have a single ancestry leading to BaseEventType/);
  await ui.waitFor(() => Array.from(document.querySelector('[role="dialog"]').querySelectorAll("button"))
    .find((entry) => entry.textContent.trim() === "Add")?.disabled, "Add to be disabled for a misfitting field");
  await ui.type("EventType", "i=2041");
  await ui.waitFor(() => !/EventType must have a single ancestry/.test(document.body.textContent), "the field check to clear");

  // All events of the Server object.
  for (const field of ["/Time", "/Severity", "/SourceName", "/EventType", "/Message"]) await ui.click("button", field);
  await apply();
  await closed();

  const history = await ui.find("region", "Event History");
  const rows = () =>
    Array.from(history.querySelectorAll('[role="row"][data-id]')).map((row) => {
      const cell = (name) => (row.querySelector(`[data-field="${name}"]`)?.textContent ?? "").trim();
      return { label: cell("label"), time: cell("Time"), severity: cell("Severity"), source: cell("SourceName"), type: cell("EventType"), message: cell("Message") };
    });
  const complete = (row) => row.time !== "—" && row.time !== "" && row.severity !== "—" && row.source === "UiPeer" && row.type !== "—" && /^tick \d+$/.test(row.message);
  await ui.waitFor(() => rows().filter(complete).length >= 3, `three complete events, got ${JSON.stringify(rows().slice(-3))}`);

  // The history buffer.
  // The limit applies once the field is left, as a user moves on from it.
  (await ui.type("History buffer", "10")).blur();
  await ui.waitFor(() => rows().length === 10, `10 rows, got ${rows().length}`);
  await ui.sleep(1500);
  if (rows().length !== 10) throw new Error(`the buffer of 10 holds ${rows().length} rows`);
  await ui.waitForText("events evicted or lost. Server queue overflow is reported as EventQueueOverflowEventType.");

  // A second item whose condition is built visually: Severity > 500.
  await ui.click("button", "Add event monitored item");
  await ui.type("Label", "Severe");
  for (const field of ["/Severity", "/SourceName", "/Message"]) await ui.click("button", field);
  await ui.choose("Operator", "GreaterThan");
  await ui.click("button", "Operand 2 literal");
  await ui.waitForText("Literal value");
  const typeField = await ui.find("combobox", "Data type");
  if (!/UInt16/.test(typeField.textContent)) throw new Error(`the literal did not take the field's type: ${typeField.textContent}`);
  await ui.type("Value", "500");
  const literal = Array.from(document.querySelectorAll('[role="dialog"]')).pop();
  Array.from(literal.querySelectorAll("button")).find((entry) => entry.textContent.trim() === "Apply").click();
  await ui.waitFor(() => document.querySelectorAll('[role="dialog"]').length === 1, "the literal dialog to close");
  await ui.waitFor(() => /UInt16: 500/.test(ui.all("button", "Operand 2 literal")[0].textContent), "the literal UInt16 500");
  if (window.__xqUiTest.screenshotRequest) await ui.sleep(6000);
  await apply();
  await closed();
  // The buffer rolls over; every row seen while it does is collected by its message.
  const seen = { Severe: new Map(), "Server events": new Map() };
  const collect = () => {
    for (const row of rows()) seen[row.label]?.set(row.message, Number(row.severity));
    return seen.Severe.size >= 3 && seen["Server events"].size >= 10;
  };
  await ui.waitFor(collect, "three severe events");
  const wrong = [...seen.Severe].filter(([, severity]) => !(severity > 500));
  if (wrong.length > 0) throw new Error(`the filter let through ${JSON.stringify(wrong)}`);
  if (![...seen["Server events"].values()].some((severity) => severity <= 500)) throw new Error("the unfiltered item shows no mild events");
  if (rows().length !== 10) throw new Error(`the buffer of 10 holds ${rows().length} rows with two items`);

  // A run asked for a screenshot holds the pane a moment before the window opens over it.
  if (window.__xqUiTest.screenshotRequest) await ui.sleep(8000);
  // Lift the history out; the runner checks that the detached window mounts.
  await ui.click("button", "Open Event History in a separate window");
  await ui.waitForPainted("event-history");
  if (window.__xqUiTest.screenshotRequest) await ui.sleep(4000);
  return `${seen.Severe.size} severe events seen, ${rows().length} rows kept`;
});
