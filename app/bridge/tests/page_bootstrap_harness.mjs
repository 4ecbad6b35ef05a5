// Runs the page bootstrap scripts in a fresh JavaScript realm with a minimal window and
// checks what they define and post. Arguments: the channel, art-catalog, bridge and default
// bridge scripts (written by page_bootstrap_test.cpp). Prints "ok" when every check passed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

const [channelPath, artPath, bridgePath, defaultBridgePath] = process.argv.slice(2);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function makeWindow({ withHost = true } = {}) {
  const posted = [];
  const listeners = {};
  const context = { atob, TextDecoder, queueMicrotask };
  context.addEventListener = (type, listener) => (listeners[type] ??= []).push(listener);
  if (withHost) context.webkit = { messageHandlers: { xqHost: { postMessage: (text) => posted.push(text) } } };
  context.window = context;
  vm.createContext(context);
  const run = (path) => vm.runInContext(fs.readFileSync(path, 'utf8'), context, { filename: path });
  const messages = () => posted.map((text) => JSON.parse(text));
  return { window: context, posted, listeners, run, messages };
}

function assertFixed(window, name) {
  const descriptor = Object.getOwnPropertyDescriptor(window, name);
  assert.ok(descriptor, `${name} is defined`);
  assert.equal(descriptor.writable, false, `${name} is read-only`);
  assert.equal(descriptor.configurable, false, `${name} stays`);
}

// Channels post {"channel","message"} texts with the message as a string.
{
  const page = makeWindow();
  page.run(channelPath);
  for (const name of ['xqNative', 'xqDiagnostics', 'xqWindow', 'xqWorkspaceNative', 'xqGraphRouting']) {
    assertFixed(page.window, name);
    assert.ok(Object.isFrozen(page.window[name]));
  }
  page.window.xqWindow.postMessage(5);
  assert.deepEqual(page.posted, ['{"channel":"xqWindow","message":"5"}']);
}

// The art catalog arrives through Base64 and UTF-8, frozen to its values.
{
  const page = makeWindow();
  page.run(artPath);
  assertFixed(page.window, 'xqArt');
  assert.equal(page.window.xqArt.logo.name, 'Bl\u00fcte');
  assert.ok(Object.isFrozen(page.window.xqArt) && Object.isFrozen(page.window.xqArt.logo));
}

// The bridge object, its placeholders and its posts.
{
  const page = makeWindow();
  page.run(channelPath);
  page.run(bridgePath);
  const { window } = page;
  for (const name of ['xqBridge', 'xqPlatform', 'xqView', 'xqWorkspace', 'xqEventWorkspace', 'xqShortcutsWorkspace',
                      'xqSimulationWorkspace']) {
    assertFixed(window, name);
  }
  assert.equal(window.xqBridge.handleBase, 4294967296);
  assert.equal(window.xqView, 'log');
  assert.equal(window.xqPlatform, 'linux');
  assert.ok(Object.isFrozen(window.xqBridge));

  window.xqBridge.sendCommand({ handle: 1, command: 'stopPerformance', params: {} });
  window.xqBridge.sendOperations([{ handle: 2, operation: 'Browse' }]);
  assert.deepEqual(page.messages(), [
    { channel: 'xqNative', message: '{"kind":"command","payload":{"handle":1,"command":"stopPerformance","params":{}}}' },
    { channel: 'xqNative', message: '{"kind":"operations","payload":[{"handle":2,"operation":"Browse"}]}' },
  ]);
  page.posted.length = 0;

  // 130 batches before a handler: the oldest two are gone, the rest arrive when it is set.
  for (let i = 1; i <= 130; ++i) window.__xqNativeReceive(JSON.stringify({ kind: 'notification', payload: [i] }));
  await settle();
  const batches = [];
  window.xqBridge.onNotification((payload) => batches.push(payload[0]));
  assert.equal(batches.length, 128);
  assert.equal(batches[0], 3);
  assert.equal(batches[127], 130);

  const results = [];
  window.__xqNativeReceive('{"kind":"result","payload":{"handle":1}}');  // no handler yet: lost
  await settle();
  window.xqBridge.onResult((payload) => results.push(['result', payload.handle]));
  window.xqBridge.onCommandResult((payload) => results.push(['commandResult', payload.handle]));
  window.xqBridge.onResultPart((payload) => results.push(['resultPart', payload.handle]));
  window.__xqNativeReceive('{"kind":"resultPart","payload":{"handle":2,"references":[]}}');
  window.__xqNativeReceive('{"kind":"result","payload":{"handle":2}}');
  window.__xqNativeReceive('{"kind":"commandResult","payload":{"handle":3}}');
  window.__xqNativeReceive('{"kind":"other","payload":{"handle":4}}');
  assert.deepEqual(results, [], 'delivered in a microtask, not during the call');
  await settle();
  assert.deepEqual(results, [['resultPart', 2], ['result', 2], ['commandResult', 3]]);

  // A message in parts is read once its last part comes, as one text; the next one is whole
  // on its own again.
  const text = JSON.stringify({ kind: 'result', payload: { handle: 5, value: 'ä€😀'.repeat(3) } });
  const cuts = [0, 7, 30, 31, text.length];
  for (let i = 1; i + 1 < cuts.length; ++i) window.__xqNativeReceivePart(text.slice(cuts[i - 1], cuts[i]));
  await settle();
  assert.deepEqual(results.at(-1), ['commandResult', 3], 'nothing read before the last part');
  const values = [];
  window.xqBridge.onResult((payload) => values.push(payload));
  window.__xqNativeReceive(text.slice(cuts.at(-2)));
  window.__xqNativeReceive('{"kind":"result","payload":{"handle":6}}');
  await settle();
  assert.deepEqual(values.map((payload) => JSON.stringify(payload)), [
    JSON.stringify({ handle: 5, value: 'ä€😀'.repeat(3) }),
    '{"handle":6}',
  ]);
  window.xqBridge.onResult((payload) => results.push(['result', payload.handle]));

  // The value-preserving codec is used once the application installs it.
  window.__xqValueJson = { parse: () => ({ kind: 'result', payload: { handle: 'codec' } }), stringify: JSON.stringify };
  window.__xqNativeReceive('{}');
  await settle();
  assert.deepEqual(results.at(-1), ['result', 'codec']);

  // A codec that reads a joined message in steps: the messages after it wait for it, whole or
  // joined, and one it fails to read is reported while the next ones still come.
  const steps = [];
  const inSteps = (text) => new Promise((resolve, reject) => setTimeout(() => {
    steps.push(text);
    if (text.includes('"bad"')) reject(new Error('not JSON'));
    else resolve(JSON.parse(text));
  }, 0));
  window.__xqValueJson = { parse: JSON.parse, parseInSteps: inSteps, stringify: JSON.stringify };
  const inParts = (message) => {
    window.__xqNativeReceivePart(message.slice(0, 5));
    window.__xqNativeReceive(message.slice(5));
  };
  const thrown = [];
  window.queueMicrotask = (task) => queueMicrotask(() => {
    try { task(); } catch (error) { thrown.push(error.message); }
  });
  inParts('{"kind":"result","payload":{"handle":7}}');
  window.__xqNativeReceive('{"kind":"commandResult","payload":{"handle":8}}');
  inParts('{"kind":"result","payload":{"handle":"bad"}}');
  inParts('{"kind":"result","payload":{"handle":9}}');
  window.__xqNativeReceive('{"kind":"result","payload":{"handle":10}}');
  await settle();
  assert.deepEqual(results.at(-1), ['result', 'codec'], 'nothing delivered before the joined message is read');
  for (let turn = 0; turn < 20 && results.at(-1)?.[1] !== 10; ++turn) await settle();
  assert.deepEqual(steps.length, 3, 'only joined messages are read in steps');
  assert.deepEqual(results.slice(-4), [['result', 7], ['commandResult', 8], ['result', 9], ['result', 10]]);
  assert.deepEqual(thrown, ['not JSON']);
  window.__xqNativeReceive('{"kind":"result","payload":{"handle":11}}');
  await settle();
  assert.deepEqual(results.at(-1), ['result', 11], 'delivered at once again when nothing is being read');
  window.queueMicrotask = queueMicrotask;
  delete window.__xqValueJson;

  // Workspaces: a state that came before the handler is handed over once, the last one only.
  window.__xqWorkspaceReceive('{"kind":"state","payload":{"n":1}}');
  window.__xqWorkspaceReceive('{"kind":"state","payload":{"n":2}}');
  await settle();
  const states = [];
  const unsubscribe = window.xqWorkspace.onState((payload) => states.push(payload.n));
  assert.deepEqual(states, [2]);
  window.xqWorkspace.onState((payload) => states.push(payload.n));
  assert.deepEqual(states, [2]);
  unsubscribe();  // no longer the handler: changes nothing
  window.__xqWorkspaceReceive('{"kind":"state","payload":{"n":3}}');
  await settle();
  assert.deepEqual(states, [2, 3]);
  const actions = [];
  const stop = window.xqEventWorkspace.onAction((payload) => actions.push(payload));
  window.__xqEventWorkspaceReceive('{"kind":"action","payload":"go"}');
  await settle();
  stop();
  window.__xqEventWorkspaceReceive('{"kind":"action","payload":"again"}');
  await settle();
  assert.deepEqual(actions, ['go']);

  window.xqSimulationWorkspace.publishState({ running: true });
  window.xqShortcutsWorkspace.requestState();
  window.xqWorkspace.sendAction();
  assert.deepEqual(page.messages().map((m) => [m.channel, JSON.parse(m.message)]), [
    ['xqWorkspaceNative', { kind: 'state', payload: { running: true }, workspace: 'simulation' }],
    ['xqWorkspaceNative', { kind: 'requestState', payload: {}, workspace: 'nodeShortcuts' }],
    ['xqWorkspaceNative', { kind: 'action', payload: {}, workspace: 'monitoring' }],
  ]);
  page.posted.length = 0;

  // Uncaught errors are reported, except the two ResizeObserver loop notices.
  let prevented = 0;
  const errorEvent = (fields) => ({ lineno: 0, colno: 0, filename: '', preventDefault: () => ++prevented, ...fields });
  for (const listener of page.listeners.error) {
    listener(errorEvent({ message: 'ResizeObserver loop limit exceeded' }));
    listener(errorEvent({ message: 'Boom', filename: 'app.js', lineno: 3, colno: 7, error: { stack: 'at app.js:3' } }));
  }
  for (const listener of page.listeners.unhandledrejection) listener({ reason: 'plain reason' });
  assert.equal(prevented, 1);
  assert.deepEqual(page.messages().map((m) => [m.channel, JSON.parse(m.message)]), [
    ['xqDiagnostics', { kind: 'frontendError', payload: { message: 'Boom', source: 'app.js', line: 3, column: 7, stack: 'at app.js:3' } }],
    ['xqDiagnostics', { kind: 'frontendError', payload: { message: 'plain reason' } }],
  ]);

  // A second run adds its listeners but keeps the first bridge.
  const bridge = window.xqBridge;
  const receive = window.__xqNativeReceive;
  page.run(bridgePath);
  assert.equal(window.xqBridge, bridge);
  assert.equal(window.__xqNativeReceive, receive);
  assert.equal(page.listeners.error.length, 2);
}

// Defaults, and a page without the script-message handler.
{
  const page = makeWindow({ withHost: false });
  page.run(channelPath);
  page.run(defaultBridgePath);
  assert.equal(page.window.xqNative, undefined);
  assert.equal(page.window.xqView, 'main');
  assert.equal(page.window.xqPlatform, '');
  assert.equal(page.window.xqBridge.handleBase, 0);
  assert.throws(() => page.window.xqBridge.sendCommand({}), { message: 'The native xq\\Torvan bridge is unavailable' });
  assert.throws(() => page.window.xqWorkspace.requestState(), {
    message: 'The native xq\\Torvan workspace bridge is unavailable',
  });
}

console.log('ok');
