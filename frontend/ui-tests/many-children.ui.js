// Connected to the UI peer: the folder "ManyChildren" opens with its 20,000 children, the tree
// keeps only a window of rows in the document and scrolls down to "Child19999", and the
// References table beside it shows the folder's references. The figures (draw time after the
// Browse answer, the longest frame and the frames over 100 ms from the click until the
// References table shows the folder, rows in the document, frames while scrolling) are
// measured in the page and printed beside those of a folder of about a hundred children (the
// types below BaseObjectType).
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");

  // When the answers arrive: the bridge script hands every native message to this function.
  const arrivals = [];
  const receive = window.__xqNativeReceive;
  if (typeof receive !== "function") throw new Error("the page has no native receiver");
  window.__xqNativeReceive = function (raw) {
    arrivals.push({ at: performance.now(), size: typeof raw === "string" ? raw.length : 0 });
    return receive.apply(this, arguments);
  };

  // The peer offers secure endpoints beside None; this test connects without security.
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.connect(url, { endpoint: /^None/ });
  const row = (name) => ui.all("treeitem", name)[0];
  const tree = await ui.waitForSelector('[role="tree"][aria-label="Address space"]');
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));

  // Opens a folder and measures from the largest answer after the click to the frame that
  // shows its first child.
  const firstChildOf = (name) => {
    const item = row(name);
    if (!item || item.getAttribute("aria-expanded") !== "true" || item.getAttribute("aria-busy")) return undefined;
    const next = item.nextElementSibling;
    return next && Number(next.getAttribute("aria-level")) === Number(item.getAttribute("aria-level")) + 1 ? next : undefined;
  };
  async function measureOpen(name) {
    const item = await ui.waitFor(() => row(name), `${name} in the tree`);
    const since = arrivals.length;
    const clicked = performance.now();
    item.querySelector(".xq-tree-toggle").click();
    await ui.waitFor(() => firstChildOf(name), `the children of ${name}`);
    const drawn = await nextFrame();
    // The folder's answer is the first of the large messages: the details pane browses the
    // same node in both directions, which answers about as much, after the tree's browse.
    const answers = arrivals.slice(since).filter((entry) => entry.at <= drawn);
    const largest = Math.max(0, ...answers.map((entry) => entry.size));
    const answer = answers.find((entry) => entry.size >= largest / 2) ?? { at: clicked, size: 0 };
    return { afterAnswer: Math.round(drawn - answer.at), afterClick: Math.round(drawn - clicked) };
  }

  // The details of the opened folder load meanwhile; scrolling is measured once they are in.
  // Only large answers count: log lines and the connection's once-a-second health reads keep
  // small messages coming all the time.
  async function settle() {
    const large = () => arrivals.filter((entry) => entry.size > 4096).length;
    let count = -1;
    for (let rounds = 0; count !== large() && rounds < 20; rounds += 1) {
      count = large();
      await ui.sleep(800);
    }
  }

  // Scrolls the tree as a fast wheel does, eight rows a frame for at most 150 frames, keeping
  // the frame times; then jumps to the end, as dragging the scroll bar down does.
  async function measureScroll(lastChild) {
    await settle();
    tree.scrollTop = 0;
    await nextFrame();
    const frames = [];
    let previous = await nextFrame();
    // A short list is scrolled down and up again, so that both lists get as many frames.
    let direction = 1;
    for (let count = 0; count < 150; count += 1) {
      if (direction > 0 && tree.scrollTop + tree.clientHeight >= tree.scrollHeight - 1) direction = -1;
      else if (direction < 0 && tree.scrollTop <= 0) direction = 1;
      tree.scrollTop += direction * 8 * 28;
      const now = await nextFrame();
      frames.push(now - previous);
      previous = now;
    }
    tree.scrollTop = tree.scrollHeight;
    const jump = Math.round((await nextFrame()) - previous);
    await ui.waitFor(() => row(lastChild), `${lastChild} at the end of the tree`);
    frames.sort((a, b) => a - b);
    const at = (share) => Math.round(frames[Math.min(frames.length - 1, Math.floor(share * frames.length))]);
    return { longest: Math.round(frames[frames.length - 1]), median: at(0.5), p95: at(0.95), frames: frames.length, jump };
  }

  const rowsInDocument = () => document.querySelectorAll('[role="tree"][aria-label="Address space"] [role="treeitem"]').length;

  const ui_peer = await ui.waitFor(() => row("UiPeer"), "UiPeer below Objects");
  if (!ui_peer) throw new Error("no UiPeer");

  // The comparison: a namespace-0 folder of about a hundred types.
  await measureOpen("Types");
  await measureOpen("ObjectTypes");
  const small = await measureOpen("BaseObjectType");
  const smallChildren = ui.all("treeitem").filter((item) => item.getAttribute("aria-level") === "4").length;
  const smallRows = rowsInDocument();
  const smallScroll = await measureScroll("Views");
  // Close Types again so that the folder below is measured on its own.
  tree.scrollTop = 0;
  await nextFrame();
  row("Types").querySelector(".xq-tree-toggle").click();
  await ui.waitFor(() => !row("ObjectTypes"), "Types to close");

  await measureOpen("UiPeer");
  let large;
  // The References table of the folder: its rows show once the pane has taken the answer.
  const referencesShown = () => {
    const section = document.querySelector('section[aria-label="References"]');
    return section && [...section.querySelectorAll('[role="row"]')].some((line) => /Child\d{5}/.test(line.textContent)) ? section : undefined;
  };
  let referencesAfterClick = 0;
  // The floor of the same run: the longest frame of a second in which the page does nothing
  // but its background reads (a loaded machine stretches every frame).
  const idleFrame = await ui.longestFrame(() => ui.sleep(1000));
  // Every frame from the click until the references show: a frame longer than 100 ms is the
  // window not answering for that long.
  const openFrames = [];
  let opening = true;
  let lastFrame = performance.now();
  const everyFrame = (now) => {
    openFrames.push(now - lastFrame);
    lastFrame = now;
    if (opening) requestAnimationFrame(everyFrame);
  };
  requestAnimationFrame(everyFrame);
  const openFrame = await ui.longestFrame(async () => {
    const clicked = performance.now();
    large = await measureOpen("ManyChildren");
    await ui.waitFor(referencesShown, "the folder's references in the References table");
    referencesAfterClick = Math.round((await nextFrame()) - clicked);
  });
  opening = false;
  const longFrames = openFrames.filter((frame) => frame > 100).map(Math.round);
  const largeRows = rowsInDocument();
  const largeScroll = await measureScroll("Child19999");
  const lastRows = rowsInDocument();

  const figures =
    `20,000 children: drawn ${large.afterAnswer} ms after the Browse answer (${large.afterClick} ms after the click), references shown ${referencesAfterClick} ms after the click, longest frame ${openFrame} ms until then, ${longFrames.length} of ${openFrames.length} frames over 100 ms (${longFrames.join(", ") || "none"}), longest idle frame ${idleFrame} ms; ` +
    `${largeRows} rows in the document (${lastRows} at the end), scrolling frames ${largeScroll.median} ms median, ${largeScroll.p95} ms p95, ${largeScroll.longest} ms longest of ${largeScroll.frames}, ${largeScroll.jump} ms for the jump to the end; ` +
    `${smallChildren} children: drawn ${small.afterAnswer} ms after the answer, ${smallRows} rows, scrolling frames ${smallScroll.median} ms median, ${smallScroll.p95} ms p95, ${smallScroll.longest} ms longest of ${smallScroll.frames}`;
  console.log("XQ_UI_FIGURES " + figures);
  // The times are figures to read, not verdicts (a loaded machine stretches every frame); what
  // must hold on any machine is that the window of rows stays small.
  if (Math.max(largeRows, lastRows) > 400) throw new Error(`too many rows in the document: ${figures}`);
  return figures;
});
