// The AI/MCP pane in front of a real agent: before a connection it cannot start; a port out of
// range, an empty whitelist and a port already taken are refused with their sentences; with
// writes allowed only on the Server object and started on a free port, it shows its URL, and
// the MCP log shows the agent's read (OK) and its write elsewhere refused by the policy.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  const port = window.__xqUiTest && window.__xqUiTest.mcpPort;
  if (!url || !port) throw new Error("run with --simulation --mcp-agent");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();

  await ui.click("tab", "AI/MCP");
  const portField = await ui.find("textbox", "MCP port");
  await ui.waitFor(() => portField.value === "8765", "the default port 8765");
  if (!(await ui.find("button", "Start MCP")).disabled) throw new Error("Start MCP is enabled before a connection");
  await ui.waitForText("Connect to an OPC UA server to start MCP.");

  await ui.connect(url);
  await ui.click("tab", "AI/MCP");
  await ui.waitFor(() => !ui.all("button", "Start MCP")[0]?.disabled, "Start MCP to be enabled once connected");

  await ui.type("MCP port", "70000");
  await ui.click("button", "Start MCP");
  await ui.waitForText("Choose a port between 1024 and 65535");

  await ui.choose("Browse and read", "Whitelist");
  await ui.type("MCP port", String(port));
  await ui.click("button", "Start MCP");
  await ui.waitForText("Drop at least one node into each selected whitelist");
  await ui.choose("Browse and read", "Allow everywhere");

  await ui.choose("Write", "Whitelist");
  const server = await ui.waitFor(() => ui.all("treeitem").find((item) => /^Server\b/.test(ui.accessibleName(item))),
    "Server in the tree");
  await ui.dragAndDrop(server, await ui.find("group", "Write whitelist"));
  await ui.waitForText("i=2253");

  // The simulation server holds its own port: the host cannot listen there and says why.
  const taken = new URL(url.replace(/^opc\.tcp:/, "http:")).port;
  await ui.type("MCP port", taken);
  await ui.click("button", "Start MCP");
  await ui.waitForText("Could not listen");

  await ui.type("MCP port", String(port));
  await ui.click("button", "Start MCP");
  const address = await ui.find("textbox", "MCP URL");
  if (address.value !== `http://127.0.0.1:${port}/mcp`) throw new Error(`MCP URL reads ${address.value}`);

  // The agent outside the program reads NamespaceArray and is refused a write.
  const log = await ui.find("region", "MCP log");
  const rows = () => Array.from(log.querySelectorAll('[role="row"]')).map((row) => row.textContent);
  await ui.waitFor(() => rows().some((row) => row.includes("read_node") && row.includes("OK")),
    "the agent's read_node with OK in the MCP log");
  await ui.waitFor(() => rows().some((row) => row.includes("write_node") && row.includes("Denied")),
    "the refused write_node in the MCP log");
  await ui.waitForText(/Tool calls: 2(?!\d)/);
  await ui.click("button", "Stop MCP");
  await ui.find("button", "Start MCP");
  return "refusals, the agent's calls in the MCP log and a stop";
});
