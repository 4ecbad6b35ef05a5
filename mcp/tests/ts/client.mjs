// Drives the official MCP TypeScript SDK client against an MCP server.
//
//   node client.mjs streamable http://127.0.0.1:PORT/mcp [token]
//   node client.mjs sse        http://127.0.0.1:PORT/sse
//   node client.mjs stdio      /path/to/mcp-test-server
//
// MCP_NODE_MODULES names the node_modules folder that holds the SDK. Prints "OK" and exits 0
// when every step behaves; otherwise prints the failure and exits 1.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const modules = process.env.MCP_NODE_MODULES;
const sdk = (path) => import(pathToFileURL(join(modules, '@modelcontextprotocol/sdk/dist/esm', path)).href);

const { Client } = await sdk('client/index.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');
const { SSEClientTransport } = await sdk('client/sse.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { ResourceUpdatedNotificationSchema } = await sdk('types.js');

const [kind, target, token] = process.argv.slice(2);

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

function transportFor() {
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  if (kind === 'streamable') return new StreamableHTTPClientTransport(new URL(target), { requestInit: { headers } });
  if (kind === 'sse') return new SSEClientTransport(new URL(target));
  if (kind === 'stdio') return new StdioClientTransport({ command: target, args: ['--stdio'], stderr: 'ignore' });
  throw new Error(`unknown transport ${kind}`);
}

const client = new Client({ name: 'ts-sdk-test', version: '1.0.0' });
const updates = [];
let notify = null;
client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => {
  updates.push(n.params.uri);
  if (notify) notify();
});
const errors = [];
client.onerror = (e) => errors.push(String(e));

const timeout = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 30000);
try {
  await client.connect(transportFor());
  check(client.getServerVersion()?.name === 'test-server', 'server name');
  check(client.getInstructions() === 'A server for tests.', 'instructions');

  const tools = await client.listTools();
  const names = tools.tools.map((t) => t.name).sort();
  check(JSON.stringify(names) === '["bump","echo"]', `tool list ${names}`);
  const echoTool = tools.tools.find((t) => t.name === 'echo');
  check(JSON.stringify(echoTool.inputSchema.required) === '["text"]', 'echo schema');

  const echoed = await client.callTool({ name: 'echo', arguments: { text: 'grüß dich' } });
  check(!echoed.isError && echoed.content[0].text === 'grüß dich', `echo result ${JSON.stringify(echoed)}`);

  const missing = await client.callTool({ name: 'echo', arguments: {} });
  check(missing.isError === true, 'a failing tool reports isError');

  const before = await client.readResource({ uri: 'test://counter' });
  const start = Number(before.contents[0].text);

  await client.subscribeResource({ uri: 'test://counter' });
  const arrived = new Promise((resolve) => { notify = resolve; });
  const bumped = await client.callTool({ name: 'bump', arguments: {} });
  check(Number(bumped.content[0].text) === start + 1, 'bump result');
  if (kind !== 'stdio') {
    // Server-initiated messages reach HTTP clients only.
    await Promise.race([arrived, new Promise((_, reject) => setTimeout(() => reject(new Error('no resources/updated notification')), 10000))]);
    check(updates[0] === 'test://counter', 'updated uri');
  }
  const after = await client.readResource({ uri: 'test://counter' });
  check(Number(after.contents[0].text) === start + 1, 'counter after bump');
  // A server that takes subscriptions answers their end too.
  await client.unsubscribeResource({ uri: 'test://counter' });

  const prompt = await client.getPrompt({ name: 'greet', arguments: { who: 'Ada' } });
  check(prompt.messages[0].content.text === 'Hello, Ada!', 'prompt text');
  check(prompt.description === 'Greets someone', 'prompt description');

  await client.ping();
  await client.close();
  check(errors.length === 0, `client errors: ${errors.join('; ')}`);
  console.log('OK');
  clearTimeout(timeout);
  process.exit(0);
} catch (e) {
  console.log(`FAIL: ${e?.stack ?? e}`);
  process.exit(1);
}
