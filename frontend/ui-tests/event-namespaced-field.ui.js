// Connected to peers/namespace_shift_peer.mjs, whose Server reports a ShiftEventType event of the
// plant's namespace (ns=2) each second with a Double Reading of 21.5: an event item selects that
// Reading and keeps the events whose Reading is above 21, and the Event fields dialog of one of
// its events reads 21.5 for it; a second item whose condition asks for a Reading above 100 lets
// none of the same events through.
const readingField = "ns=2;s=ShiftEventType/2:Reading";

xqUi.run(async (ui) => {
  const { peerUrl: url } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer --peer-script namespace_shift_peer.mjs");
  await ui.connect(url, { endpoint: /^None/ });
  const item = (label, condition) => ui.addEventItem({
    label,
    eventType: "ns=2;s=ShiftEventType",
    fields: ["/Message"],
    additional: ["Reading"],
    query: `${readingField} GREATERTHAN ${condition}`,
  });
  await item("Plant readings", 21);
  const history = () => ui.all("region", "Event History")[0] ?? document.createElement("div");
  const rows = () => Array.from(history().querySelectorAll('[role="row"][data-id]')).map((row) => ({
    id: Number(row.getAttribute("data-id")),
    label: (row.querySelector('[data-field="label"]')?.textContent ?? "").trim(),
  }));
  const first = await ui.waitFor(() => rows().find((row) => row.label === "Plant readings"), "an event of Plant readings");
  const fields = await ui.eventFieldsOf(first.id);
  const reading = fields.find((field) => field.name === readingField);
  if (reading?.value !== "21.5") throw new Error(`the event's Reading reads "${reading?.value}": ${JSON.stringify(fields)}`);

  const before = Math.max(0, ...rows().map((row) => row.id));
  await item("High readings", 100);
  const since = () => rows().filter((row) => row.id > before);
  await ui.waitFor(() => since().filter((row) => row.label === "Plant readings").length >= 2, "two more events of Plant readings");
  const high = since().filter((row) => row.label === "High readings");
  if (high.length > 0) throw new Error(`a Reading of 21.5 passed the condition of a Reading above 100: ${JSON.stringify(high)}`);
  return `the Reading reads ${reading.value}; the condition above 100 let none of ${since().length} events through`;
});
