// The main-thread half of "Arrange": it starts the layout worker, relays the worker's routing
// request to the native router over the `xqGraphRouting` channel and enforces the time limits.
//
// The worker script is carried inline and started from a blob URL, which the page's policy
// allows (`worker-src 'self' blob:`); a data URL is refused by that policy, so there is no
// such fallback. WebKit fetches a blob worker's script after the constructor returns, so the
// object URL is revoked only once the run has finished, never right after `new Worker`.

import vpscSource from "webcola/dist/src/vpsc.js?raw";
import { createLayoutCore, type LayoutInput, type LayoutResult, type Point, type RoutingRequest } from "./graph-layout-core";
import type { GraphLayout, GraphSnapshot } from "./graph-model";
import { graphNodeHeight } from "./graph-geometry";

export const layoutTimeoutMilliseconds = 20000;
export const routingTimeoutMilliseconds = 18000;
export const routingMessageLimit = 1048576;

const cancelled = "Layout cancelled";

/** The worker's whole script: WebCola's solver module, then the layout core listening. */
export const layoutWorkerSource =
  '"use strict";\nvar vpscExports = {};\n(function (exports) {\n' +
  vpscSource +
  "\n})(vpscExports);\n(" +
  createLayoutCore.toString() +
  ")(vpscExports).listen(self);\n";

/** What the worker needs of a snapshot: records are left out, their heights go in instead. */
export function layoutInput(snapshot: GraphSnapshot): LayoutInput {
  return {
    revision: snapshot.revision,
    titleOnly: snapshot.titleOnly,
    hideReferenceLabels: snapshot.hideReferenceLabels,
    nodes: snapshot.nodes.map((node) => ({
      nodeId: node.nodeId,
      displayName: node.seed.displayName,
      x: node.x,
      y: node.y,
      pinned: node.pinned,
      height: graphNodeHeight(node, snapshot.titleOnly),
    })),
    edges: snapshot.edges.map((edge) => ({
      id: edge.id,
      sourceNodeId: edge.sourceNodeId,
      targetNodeId: edge.targetNodeId,
      label: edge.label,
      symmetric: edge.symmetric,
      hierarchical: edge.hierarchical,
      kind: edge.kind,
    })),
  };
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

let routingCounter = Math.floor(performance.now());
let runningRouting: { cancel(): void } | undefined;

export function requestNativeRouting(request: RoutingRequest, signal: AbortSignal): Promise<Point[][]> {
  const channel = window.xqGraphRouting;
  if (!channel) return Promise.reject(new Error("Graph routing requires the native application"));
  if (signal.aborted) return Promise.reject(new Error(cancelled));
  const id = ++routingCounter;
  const message = JSON.stringify({ id, ...request });
  if (utf8Length(JSON.stringify({ channel: "xqGraphRouting", message })) > routingMessageLimit) {
    return Promise.reject(new Error("Graph exceeds the native routing message limit. Fold some branches before arranging."));
  }
  runningRouting?.cancel();
  return new Promise<Point[][]>((resolve, reject) => {
    let done = false;
    const finish = (error: Error | undefined, routes?: Point[][]) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal.removeEventListener("abort", onAbort);
      if (window.__xqGraphRoutingReceive === receive) delete window.__xqGraphRoutingReceive;
      if (runningRouting === running) runningRouting = undefined;
      if (error) reject(error);
      else resolve(routes as Point[][]);
    };
    const sendCancel = (text: string) => {
      try {
        channel.postMessage("cancel");
      } catch {
        // The run ends with its own message either way.
      }
      finish(new Error(text));
    };
    const running = { cancel: () => sendCancel(cancelled) };
    const onAbort = () => running.cancel();
    const receive = (reply: unknown) => {
      const answer = (reply ?? {}) as { id?: unknown; routes?: unknown; error?: unknown };
      if (answer.id !== id) return;
      if (answer.error !== undefined || !Array.isArray(answer.routes)) {
        finish(new Error(typeof answer.error === "string" && answer.error ? answer.error : "Invalid routing response"));
      } else {
        finish(undefined, answer.routes as Point[][]);
      }
    };
    const timer = setTimeout(() => sendCancel("Native routing timed out; the graph is preserved"), routingTimeoutMilliseconds);
    runningRouting = running;
    window.__xqGraphRoutingReceive = receive;
    signal.addEventListener("abort", onAbort);
    try {
      channel.postMessage(message);
    } catch (error) {
      finish(error instanceof Error ? error : new Error(String(error)));
    }
  });
}

export function runLayoutWorker(snapshot: GraphSnapshot, signal: AbortSignal): Promise<GraphLayout> {
  if (signal.aborted) return Promise.reject(new Error(cancelled));
  return new Promise<GraphLayout>((resolve, reject) => {
    let url: string | undefined;
    let worker: Worker;
    try {
      url = URL.createObjectURL(new Blob([layoutWorkerSource], { type: "text/javascript;charset=utf-8" }));
      worker = new Worker(url, { name: "xq-graph-layout" });
    } catch (error) {
      if (url) URL.revokeObjectURL(url);
      reject(new Error(error instanceof Error && error.message ? error.message : "Graph layout worker failed"));
      return;
    }
    const routing = new AbortController();
    let done = false;
    const finish = (error: Error | undefined, layout?: LayoutResult) => {
      if (done) return;
      done = true;
      routing.abort();
      clearTimeout(timer);
      signal.removeEventListener("abort", onAbort);
      worker.terminate();
      if (url) URL.revokeObjectURL(url);
      if (error) reject(error);
      else resolve(layout as GraphLayout);
    };
    const onAbort = () => finish(new Error(cancelled));
    const timer = setTimeout(
      () =>
        finish(
          new Error(
            "Layout exceeded 20 seconds. The graph is preserved; fold some branches or use Title only before arranging again.",
          ),
        ),
      layoutTimeoutMilliseconds,
    );
    signal.addEventListener("abort", onAbort);
    worker.onerror = (event) => {
      event.preventDefault();
      finish(new Error(event.message || "Graph layout worker failed"));
    };
    worker.onmessage = (event: MessageEvent) => {
      const data = (event.data ?? {}) as { routing?: RoutingRequest; layout?: LayoutResult; error?: string };
      if (data.routing) {
        requestNativeRouting(data.routing, routing.signal).then(
          (routes) => {
            if (!done) worker.postMessage({ routes });
          },
          (error: unknown) => finish(error instanceof Error ? error : new Error(String(error))),
        );
        return;
      }
      if (data.error !== undefined) finish(new Error(data.error));
      else finish(undefined, data.layout);
    };
    try {
      worker.postMessage({ snapshot: layoutInput(snapshot) });
    } catch (error) {
      finish(error instanceof Error ? error : new Error(String(error)));
    }
  });
}

export default runLayoutWorker;
