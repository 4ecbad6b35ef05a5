// The agent of the MCP CPU benchmark: the MCP TypeScript SDK client holding `monitors` monitors
// on the UI peer's Changing variables, calling read_node `rate` times a second and reading the
// monitoring resource every 3 s, for `seconds`; then it removes its monitors and ends its
// session. Prints "OK <calls> calls, read_node p50 <ms> p99 <ms>" (each call's time as the agent
// waits for it) or "FAIL: ...".
//
//   MCP_NODE_MODULES=... node steady_agent.mjs http://127.0.0.1:PORT/mcp SECONDS RATE [MONITORS]
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const modules = process.env.MCP_NODE_MODULES;
const sdk = (path) => import(pathToFileURL(join(modules, "@modelcontextprotocol/sdk/dist/esm", path)).href);
const { Client } = await sdk("client/index.js");
const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");

const [target, secondsText, rateText, monitorsText] = process.argv.slice(2);
const seconds = Number(secondsText);
const rate = Number(rateText);
const monitorCount = Number(monitorsText ?? 50);
const guard = setTimeout(() => { console.log("FAIL: timed out"); process.exit(1); }, (seconds + 120) * 1000);

try {
  const transport = new StreamableHTTPClientTransport(new URL(target));
  const client = new Client({ name: "cpu-bench-agent", version: "1.0.0" });
  await client.connect(transport);
  const monitors = [];
  for (let i = 0; i < monitorCount; i += 1) {
    const nodeId = `ns=1;s=Changing${String(i).padStart(4, "0")}`;
    const made = await client.callTool({ name: "monitor_attribute", arguments: { nodeId, samplingIntervalMs: 250 } });
    if (made.isError) throw new Error(`monitor_attribute: ${JSON.stringify(made.structuredContent)}`);
    monitors.push(made.structuredContent.monitorId);
  }
  const started = performance.now();
  const end = started + seconds * 1000;
  let calls = 0;
  const times = [];
  let nextResource = started;
  while (performance.now() < end) {
    // Paced against the start, so a slow answer does not lower the rate that follows.
    const due = started + (calls * 1000) / rate;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    const nodeId = `ns=1;s=Changing${String(calls % 1000).padStart(4, "0")}`;
    const asked = performance.now();
    const read = await client.callTool({ name: "read_node", arguments: { nodeId } });
    times.push(performance.now() - asked);
    if (read.isError) throw new Error(`read_node: ${JSON.stringify(read.structuredContent)}`);
    calls += 1;
    if (performance.now() >= nextResource) {
      await client.readResource({ uri: "opcua://monitoring" });
      nextResource += 3000;
    }
  }
  for (const monitorId of monitors) await client.callTool({ name: "remove_monitoring", arguments: { monitorId } });
  await transport.terminateSession();
  await client.close();
  times.sort((a, b) => a - b);
  const at = (p) => (times.length ? times[Math.floor(p * (times.length - 1))] : 0).toFixed(3);
  console.log(`OK ${calls} calls, read_node p50 ${at(0.5)} ms p99 ${at(0.99)} ms`);
  clearTimeout(guard);
  process.exit(0);
} catch (e) {
  console.log(`FAIL: ${e?.message ?? e}`);
  process.exit(1);
}
