// "Arrange" starts its layout worker from a blob URL under the page's policy
// (worker-src 'self' blob:). The graph pane needs a live connection and a workspace from the
// main window before it shows "Arrange", so this script proves the part that failed in the
// program: a blob worker starts in this WebKit, answers, and may have its URL revoked only
// after it answered. The native channels that "Arrange" and "Export" use are present too.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  if (typeof window.xqGraphRouting?.postMessage !== "function") throw new Error("no xqGraphRouting channel");
  if (window.xqGraphExportAvailable !== true) throw new Error("xqGraphExportAvailable is not set");

  // The same construction as the layout client: a strict script, a named worker, and a
  // message round trip that does a little work on the worker's side.
  const source = '"use strict";\nself.onmessage = (event) => {\n' +
    "  const nodes = event.data.nodes;\n" +
    "  self.postMessage({ placed: nodes.map((node, index) => ({ id: node, x: index * 376, y: 80 })) });\n};\n";
  const url = URL.createObjectURL(new Blob([source], { type: "text/javascript;charset=utf-8" }));
  const started = performance.now();
  const reply = await new Promise((resolve, reject) => {
    const worker = new Worker(url, { name: "xq-graph-layout" });
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new Error("the blob worker did not answer within 5 s (refused by the page's policy?)"));
    }, 5000);
    worker.onerror = (event) => {
      event.preventDefault();
      clearTimeout(timer);
      worker.terminate();
      reject(new Error("the blob worker failed: " + (event.message || "no message")));
    };
    worker.onmessage = (event) => {
      clearTimeout(timer);
      worker.terminate();
      resolve(event.data);
    };
    worker.postMessage({ nodes: ["i=85", "i=86"] });
  });
  URL.revokeObjectURL(url);
  const placed = reply && reply.placed;
  if (!Array.isArray(placed) || placed.length !== 2 || placed[1].x !== 376) {
    throw new Error("the blob worker answered " + JSON.stringify(reply));
  }
  const worked = `blob worker answered in ${Math.round(performance.now() - started)} ms; routing and export channels present`;

  // The pane's chunk loads under the same policy, and the legend, which the pane offers even
  // while disconnected, opens and draws its samples.
  const tab = ui.all("tab").find((candidate) => ui.accessibleName(candidate) === "Graph");
  if (!tab || tab.disabled || tab.getAttribute("aria-disabled") === "true") return worked + "; the Graph tab is not open to this run";
  tab.click();
  await ui.click("button", "Legend");
  const dialog = await ui.find("dialog", "Graph legend");
  const samples = dialog.querySelectorAll(".xq-graph-legend-node svg.xq-graph-node-face").length;
  if (samples !== 8) throw new Error(`the legend draws ${samples} node classes`);
  const face = dialog.querySelector(".xq-graph-legend-node .xq-graph-node-face").getBoundingClientRect();
  if (face.width < 90 || face.height < 20) throw new Error(`a legend sample is drawn ${face.width} × ${face.height}`);
  await ui.click("button", "Close");
  return worked + "; the graph pane loaded and its legend draws 8 node classes";
});
