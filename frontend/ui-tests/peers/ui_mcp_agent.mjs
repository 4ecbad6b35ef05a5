// An AI agent for the UI scripts: the official MCP TypeScript SDK client against the MCP server
// the user started from the AI/MCP pane. It reads the server's NamespaceArray (i=2255), is
// refused a write by the pane's default policy, and ends its MCP session.
//
//   MCP_NODE_MODULES=... node ui_mcp_agent.mjs http://127.0.0.1:PORT/mcp [load|alternating|across-loss]
//
// Prints "OK" and exits 0 when every step behaves; otherwise prints the failure and exits 1.
// With "load" it times 500 read_node calls while the page shows the AI/MCP pane, waits for the
// page to leave the pane, times 500 more, and prints "OK" with the two medians and their ratio.
// With "alternating" it times blocks of read_node calls in alternations of one block with the
// page showing the AI/MCP pane and one with the page on another tab, the page choosing which
// comes first (see "block" below), and prints "OK" with the two medians over all blocks, their
// ratio and the median of the alternations' ratios.
// With "across-loss" it reads on, one call at a time, while the UI script kills the server and
// starts it again: each call must answer within 30 s, and it prints "OK" with the counts once
// reads failed after successful ones and then succeeded again 20 times.
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { createInterface } from "node:readline";

const modules = process.env.MCP_NODE_MODULES;
const sdk = (path) => import(pathToFileURL(join(modules, "@modelcontextprotocol/sdk/dist/esm", path)).href);
const { Client } = await sdk("client/index.js");
const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");

const [target, mode] = process.argv.slice(2);
// The alternating mode's alternations of a block with the pane open and one with it closed, and the
// timed calls of each block.
const alternations = Number(process.env.MCP_LOAD_ALTERNATIONS ?? 6);
const callsPerBlock = Number(process.env.MCP_LOAD_CALLS ?? 250);
function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

const timeout = setTimeout(() => { console.log("FAIL: timed out"); process.exit(1); }, mode === "alternating" ? 200000 : mode === "across-loss" ? 110000 : 60000);
try {
  const transport = new StreamableHTTPClientTransport(new URL(target));
  const client = new Client({ name: "ui-test-agent", version: "1.0.0" });
  await client.connect(transport);
  if (mode === "load") {
    const median = async () => {
      const times = [];
      for (let i = 0; i < 500; i += 1) {
        const started = performance.now();
        const result = await client.callTool({ name: "read_node", arguments: { nodeId: "i=2255" } });
        times.push(performance.now() - started);
        check(!result.isError, `read_node failed: ${JSON.stringify(result.structuredContent)}`);
      }
      times.sort((a, b) => a - b);
      return times[250];
    };
    await median(); // warms both sides up
    const open = await median();
    await new Promise((resolve) => setTimeout(resolve, 4000)); // the page leaves the pane meanwhile
    const closed = await median();
    console.log(`OK pane open p50 ${open.toFixed(3)} ms, pane closed p50 ${closed.toFixed(3)} ms, ratio ${(open / closed).toFixed(3)}`);
    clearTimeout(timeout);
    process.exit(0);
  }
  if (mode === "alternating") {
    // Blocks of timed calls; before each the agent prints "block <n>" and waits for the page's
    // "go <n> open|closed" on its input (the runner passes both on), so the page has set the
    // pane up and settled before the first timed call and does nothing more until the block ends.
    const lines = createInterface({ input: process.stdin });
    const waiting = [];
    const given = [];
    lines.on("line", (line) => (waiting.length ? waiting.shift()(line) : given.push(line)));
    const nextLine = () => (given.length ? Promise.resolve(given.shift()) : new Promise((resolve) => waiting.push(resolve)));
    const block = async (number) => {
      console.log(`block ${number}`);
      const answer = (await nextLine()).split(" ");
      check(answer[0] === "go" && Number(answer[1]) === number && ["open", "closed"].includes(answer[2]),
        `the page's answer to block ${number}: ${answer.join(" ")}`);
      const times = [];
      for (let i = 0; i < callsPerBlock; i += 1) {
        const started = performance.now();
        const result = await client.callTool({ name: "read_node", arguments: { nodeId: "i=2255" } });
        times.push(performance.now() - started);
        check(!result.isError, `read_node failed: ${JSON.stringify(result.structuredContent)}`);
      }
      return { open: answer[2] === "open", times };
    };
    const median = (values) => {
      const sorted = [...values].sort((a, b) => a - b);
      const middle = sorted.length >> 1;
      return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    };
    for (let i = 0; i < 200; i += 1) await client.callTool({ name: "read_node", arguments: { nodeId: "i=2255" } });
    const open = [];
    const closed = [];
    const ratios = [];
    let openFirst = 0;
    for (let pair = 0; pair < alternations; pair += 1) {
      const first = await block(2 * pair);
      const second = await block(2 * pair + 1);
      check(first.open !== second.open, `alternation ${pair + 1} timed the pane ${first.open ? "open" : "closed"} twice`);
      const [withPane, withoutPane] = first.open ? [first, second] : [second, first];
      if (first.open) openFirst += 1;
      open.push(...withPane.times);
      closed.push(...withoutPane.times);
      ratios.push(median(withPane.times) / median(withoutPane.times));
    }
    console.log(`OK pane open p50 ${median(open).toFixed(3)} ms, pane closed p50 ${median(closed).toFixed(3)} ms, ` +
      `ratio ${(median(open) / median(closed)).toFixed(3)}, median of ${alternations} alternations' ratios ` +
      `${median(ratios).toFixed(3)} (open first in ${openFirst}; each ${ratios.map((r) => r.toFixed(2)).join(" ")})`);
    clearTimeout(timeout);
    process.exit(0);
  }
  if (mode === "across-loss") {
    // The phases seen: before the loss, during it, after it.
    const counts = [0, 0, 0];
    let phase = 0;
    while (counts[2] < 20) {
      const started = performance.now();
      const answered = await Promise.race([
        client.callTool({ name: "read_node", arguments: { nodeId: "i=2255" } }),
        new Promise((resolve) => setTimeout(() => resolve(undefined), 30000)),
      ]);
      check(answered !== undefined, `read_node did not answer within 30 s in phase ${phase} (${counts.join("/")} calls)`);
      const failed = answered.isError === true;
      if (phase === 0 && failed && counts[0] > 0) phase = 1;
      else if (phase === 1 && !failed) phase = 2;
      counts[phase] += 1;
      // Paced, so that the log's rows of each phase stay in view.
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, 100 - (performance.now() - started))));
    }
    console.log(`OK ${counts[0]} reads before the loss, ${counts[1]} failed during it, ${counts[2]} after it`);
    clearTimeout(timeout);
    process.exit(0);
  }
  const read = await client.callTool({ name: "read_node", arguments: { nodeId: "i=2255" } });
  check(!read.isError, `read_node failed: ${JSON.stringify(read.structuredContent)}`);
  check(JSON.stringify(read.structuredContent).includes("http://opcfoundation.org/UA/"),
    `read_node: ${JSON.stringify(read.structuredContent)}`);
  const write = await client.callTool({
    name: "write_node", arguments: { nodeId: "i=2255", dataTypeId: "i=12", valueJson: '{"Type":12,"Body":"x"}' },
  });
  check(write.isError && write.structuredContent.error.category === "mcp_policy",
    `write_node should be refused: ${JSON.stringify(write.structuredContent)}`);
  await transport.terminateSession();
  await client.close();
  console.log("OK");
  clearTimeout(timeout);
  process.exit(0);
} catch (e) {
  console.log(`FAIL: ${e?.message ?? e}`);
  process.exit(1);
}
