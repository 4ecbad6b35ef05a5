// The Events pane while the UI peer is killed and started again: the events that came before
// the loss stay in the Event History while the connection is retried, the item is restored on
// reconnection and its events follow the kept ones, each once.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connect(url, { endpoint: /^None/ });
  await ui.addMessageEventItem();

  const history = await ui.find("region", "Event History");
  const messages = () => Array.from(history.querySelectorAll('[role="row"][data-id]'))
    .map((row) => (row.querySelector('[data-field="Message"]')?.textContent ?? "").trim());
  await ui.waitFor(() => messages().length >= 3, "three events");

  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  ui.request("peer-kill");
  await ui.waitFor(() => note() === "The connection to the server was lost. Retrying…", "the lost-connection note");
  const kept = messages();
  if (kept.length < 3) throw new Error(`the history holds ${kept.length} events once the connection is lost`);

  ui.request("peer-start");
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection");
  await ui.waitFor(() => messages().length >= kept.length + 3, "three events after the reconnection");
  const now = messages();
  if (now.slice(0, kept.length).join("|") !== kept.join("|")) throw new Error(`the kept events changed: ${JSON.stringify(now)}`);
  const after = now.slice(kept.length);
  const doubled = after.filter((message, index) => after.indexOf(message) !== index);
  if (doubled.length > 0) throw new Error(`events arrived twice after the reconnection: ${JSON.stringify(after)}`);
  return `${kept.length} events kept through the loss, then ${after.length} more`;
});
