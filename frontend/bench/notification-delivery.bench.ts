// The page's cost per data-change notification, from the native delivery to the listener,
// against JSON.parse of the same message text in the same run; the goal is at most twice.
//
//   cd frontend && npx vitest bench --run bench/
//
// The delivery path is the one the bridge script runs for a notification message: the value
// JSON codec the client publishes decodes the text (keeping number texts), the bridge hands the
// payload to the client, which checks the batch and fans it out to a listener. Only the bridge
// script's own microtask hop is left out. A batch holds 100 notifications, as a busy
// subscription delivers them; the ratio is per notification either way.
import { afterAll, bench, describe } from "vitest";
import { BridgeClient } from "../src/bridge/client";
import { fakeBridge } from "../src/bridge/tests/fake-bridge";

const batchSize = 100;

function dataChange(index: number): string {
  // An Int64 beyond a double's precision and a double: the values whose texts the codec keeps.
  const value =
    index % 2 === 0
      ? `{"Type":8,"Body":${9007199254740993n + BigInt(index)}}`
      : `{"Type":11,"Body":${(index * 0.1 + 1e-7).toString()}}`;
  return (
    `{"type":"dataChange","monitoredItem":${4294967296 + index},"value":{"Value":${value},` +
    `"StatusCode":0,"SourceTimestamp":"2026-12-19T07:00:00.${String(index % 1000).padStart(3, "0")}Z",` +
    `"ServerTimestamp":"2026-12-19T07:00:00.${String(index % 1000).padStart(3, "0")}Z"}}`
  );
}

const text = `{"kind":"notification","payload":[${Array.from({ length: batchSize }, (_unused, index) => dataChange(index)).join(",")}]}`;

const bridge = fakeBridge(4294967296);
const client = new BridgeClient(bridge);
let received = 0;
client.subscribeNotifications(() => {
  received += 1;
});
// Subscribing schedules one flush; after it, batches reach the listener synchronously.
await Promise.resolve();

const codec = window.__xqValueJson!;
let sink: unknown;
const timings = { delivery: { total: 0, runs: 0 }, parse: { total: 0, runs: 0 }, codec: { total: 0, runs: 0 } };

function timed(name: keyof typeof timings, run: () => void): () => void {
  return () => {
    const started = performance.now();
    run();
    timings[name].total += performance.now() - started;
    timings[name].runs += 1;
  };
}

const mean = (name: keyof typeof timings) => timings[name].total / Math.max(1, timings[name].runs);

describe(`one batch of ${batchSize} data-change notifications`, () => {
  bench(
    "native delivery to the listener",
    timed("delivery", () => {
      const message = codec.parse(text) as { payload: unknown };
      bridge.notification(message.payload);
    }),
    { time: 2000 },
  );
  bench(
    "JSON.parse of the same text",
    timed("parse", () => {
      sink = JSON.parse(text);
    }),
    { time: 2000 },
  );
  // Where the delivery's time goes: the number-keeping decode on its own.
  bench(
    "value JSON decode alone",
    timed("codec", () => {
      sink = codec.parse(text);
    }),
    { time: 2000 },
  );
});

afterAll(() => {
  void sink;
  if (received !== timings.delivery.runs * batchSize) throw new Error(`the listener saw ${received} notifications`);
  const perNotification = (name: keyof typeof timings) => ((mean(name) * 1000) / batchSize).toFixed(2) + " µs";
  console.log(
    `per notification: delivery ${perNotification("delivery")}, JSON.parse ${perNotification("parse")}, ` +
      `decode alone ${perNotification("codec")}; ratio ${(mean("delivery") / mean("parse")).toFixed(2)}× (goal ≤ 2×)`,
  );
});
