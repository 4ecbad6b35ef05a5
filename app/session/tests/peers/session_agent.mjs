// An agent with the official MCP TypeScript SDK client against the MCP server of a workbench
// session connected to the monitoring test server (ns=1;i=50001, an Int32 the test set to
// 4711): reads it, is refused a write, reads it unchanged, monitors it and polls the
// monitoring resource for its first sample, then ends the MCP session.
//
//   MCP_NODE_MODULES=... node session_agent.mjs http://127.0.0.1:PORT/mcp TOKEN
//
// Prints "OK" and exits 0 when every step behaves; otherwise prints the failure and exits 1.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const modules = process.env.MCP_NODE_MODULES;
const sdk = (path) => import(pathToFileURL(join(modules, '@modelcontextprotocol/sdk/dist/esm', path)).href);
const { Client } = await sdk('client/index.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');

const [target, token] = process.argv.slice(2);
const node = 'ns=1;i=50001';
function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

const timeout = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 60000);
try {
  const transport = new StreamableHTTPClientTransport(new URL(target),
    { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  const client = new Client({ name: 'session-agent', version: '1.0.0' });
  await client.connect(transport);
  const call = async (name, args) => client.callTool({ name, arguments: args });
  const ok = async (name, args) => {
    const result = await call(name, args);
    check(!result.isError, `${name} failed: ${JSON.stringify(result.structuredContent)}`);
    return result.structuredContent;
  };

  const read = await ok('read_node', { nodeId: node });
  check(JSON.stringify(read).includes('4711'), `read_node: ${JSON.stringify(read)}`);
  const write = await call('write_node', { nodeId: node, dataTypeId: 'i=6', valueJson: '{"Type":6,"Body":99}' });
  check(write.isError && write.structuredContent.error.category === 'mcp_policy',
    `write_node should be refused: ${JSON.stringify(write.structuredContent)}`);
  const again = await ok('read_node', { nodeId: node });
  check(JSON.stringify(again).includes('4711'), `read_node after the refused write: ${JSON.stringify(again)}`);

  const monitor = await ok('monitor_attribute', { nodeId: node });
  let sampled = false;
  for (let i = 0; i < 100 && !sampled; ++i) {
    const read = await client.readResource({ uri: 'opcua://monitoring' });
    const log = JSON.parse(read.contents[0].text);
    sampled = log.batches.some((batch) => batch.updates.some((update) =>
      update.type === 'attribute' && update.monitorId === monitor.monitorId &&
      JSON.stringify(update.dataValue).includes('4711')));
    if (!sampled) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  check(sampled, 'no batch with the monitored value');

  await transport.terminateSession();
  await client.close();
  console.log('OK');
  clearTimeout(timeout);
  process.exit(0);
} catch (e) {
  console.log(`FAIL: ${e?.message ?? e}`);
  process.exit(1);
}
