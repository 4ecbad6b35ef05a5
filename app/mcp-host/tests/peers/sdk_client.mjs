// The official MCP TypeScript SDK client against the host: initialize, tools/list, every tool,
// then DELETE of the session.
//
//   MCP_NODE_MODULES=... node sdk_client.mjs http://127.0.0.1:PORT/mcp TOKEN
//
// Prints "OK" and exits 0 when every step behaves; otherwise prints the failure and exits 1.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const modules = process.env.MCP_NODE_MODULES;
const sdk = (path) => import(pathToFileURL(join(modules, '@modelcontextprotocol/sdk/dist/esm', path)).href);
const { Client } = await sdk('client/index.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');

const [target, token] = process.argv.slice(2);
function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

const timeout = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 60000);
try {
  const transport = new StreamableHTTPClientTransport(new URL(target),
    { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  const client = new Client({ name: 'ts-sdk-host-test', version: '1.0.0' });
  await client.connect(transport);
  check(client.getServerVersion()?.name === 'xq\\Torvan OPC UA', 'server name');
  const listed = await client.listTools();
  const names = listed.tools.map((t) => t.name);
  check(names.length === 13, `13 host and monitoring tools: ${names}`);

  // The SDK validates each structuredContent against the tool's output schema.
  const call = async (name, args) => client.callTool({ name, arguments: args });
  const ok = async (name, args) => {
    const result = await call(name, args);
    check(!result.isError, `${name} failed: ${JSON.stringify(result.structuredContent)}`);
    return result.structuredContent;
  };
  const refused = async (name, args, category) => {
    const result = await call(name, args);
    check(result.isError && result.structuredContent.error.category === category,
      `${name} should fail with ${category}: ${JSON.stringify(result.structuredContent)}`);
  };
  await ok('get_access_policy', {});
  await ok('get_connection_info', {});
  await ok('browse_node', { nodeId: 'i=85' });
  await ok('resolve_node', { path: 'i=85/2:Plant' });
  await ok('read_nodes', { nodes: [{ nodeId: 'ns=2;s=Temperature' }, { nodeId: 'i=2255' }] });
  await ok('read_node', { nodeId: 'ns=2;s=Temperature' });
  await ok('write_node', { nodeId: 'ns=2;s=Setpoint', dataTypeId: 'i=11', valueJson: '{"UaType":11,"Value":7.25}' });
  await refused('write_node', { nodeId: 'ns=2;s=Temperature', dataTypeId: 'i=11', valueJson: '{"UaType":11,"Value":1}' }, 'mcp_policy');
  await ok('read_method_signature', { methodId: 'ns=2;s=Start' });
  await ok('call_method', { objectId: 'ns=2;s=Pump1', methodId: 'ns=2;s=Start', inputArguments: [] });
  await refused('call_method', { objectId: 'ns=2;s=Pump2', methodId: 'ns=2;s=Start' }, 'mcp_policy');
  await refused('call_method', { objectId: 'ns=2;s=Motor', methodId: 'ns=2;s=Fail' }, 'opcua');
  const monitor = await ok('monitor_attribute', { nodeId: 'ns=2;s=Setpoint' });
  const removed = await ok('remove_monitoring', { monitorId: monitor.monitorId });
  check(removed.removed === true, `remove_monitoring ${JSON.stringify(removed)}`);

  await transport.terminateSession();
  await client.close();
  console.log('OK');
  clearTimeout(timeout);
  process.exit(0);
} catch (e) {
  console.log(`FAIL: ${e?.message ?? e}`);
  process.exit(1);
}
