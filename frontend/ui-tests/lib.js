// The helpers every UI script uses: they find controls as a user does, by their role and
// accessible name or by their label, and act on them with real DOM events. A script ends with
//
//   xqUi.run(async (ui) => { await ui.click("button", "Connect"); return "connected"; });
//
// which sets window.__xqSelfTestResult to "PASS: <returned text>" or "FAIL: <error>"; the
// program polls it and exits with that verdict.
window.xqUi = (() => {
  const implicitRoles = {
    BUTTON: "button",
    A: "link",
    SELECT: "combobox",
    TEXTAREA: "textbox",
    H1: "heading", H2: "heading", H3: "heading", H4: "heading", H5: "heading", H6: "heading",
    TABLE: "table",
    LI: "listitem",
    SECTION: "region",
  };

  function roleOf(element) {
    const explicit = element.getAttribute("role");
    if (explicit) return explicit.split(/\s+/)[0];
    if (element.tagName === "INPUT") {
      const type = (element.getAttribute("type") || "text").toLowerCase();
      if (type === "checkbox") return "checkbox";
      if (type === "radio") return "radio";
      if (type === "button" || type === "submit") return "button";
      return "textbox";
    }
    return implicitRoles[element.tagName] || "";
  }

  function text(element) {
    return (element.textContent || "").replace(/\s+/g, " ").trim();
  }

  function accessibleName(element) {
    const labelledBy = element.getAttribute("aria-labelledby");
    if (labelledBy) {
      return labelledBy.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean).map(text).join(" ");
    }
    const label = element.getAttribute("aria-label");
    if (label) return label.trim();
    if (element.id) {
      const forLabel = document.querySelector(`label[for="${CSS.escape(element.id)}"]`);
      if (forLabel) return text(forLabel);
    }
    const wrapping = element.closest("label");
    if (wrapping) return text(wrapping);
    if (["button", "link", "tab", "menuitem", "treeitem", "heading", "option", "listitem", "checkbox", "radio"]
      .includes(roleOf(element))) return text(element);
    return (element.getAttribute("title") || element.getAttribute("placeholder") || "").trim();
  }

  // What a user can see and reach: drawn, not in a main pane kept while another shows (or not
  // yet in reach once shown), and not in the Explore pane while it still shows the node
  // selected before (it takes no input then).
  function visible(element) {
    if (element.closest(".xq-still-pane, .xq-kept-pane[inert], .xq-node-detail-host[aria-busy=\"true\"]")) return false;
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== "hidden";
  }

  function matches(name, wanted) {
    return wanted instanceof RegExp ? wanted.test(name) : name === wanted;
  }

  function all(role, name) {
    return Array.from(document.querySelectorAll("body *"))
      .filter((element) => roleOf(element) === role && visible(element))
      .filter((element) => name === undefined || matches(accessibleName(element), name));
  }

  const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

  // A wait with no deadline of its own: the program's own limit on a script's verdict ends it
  // and names what it waited for (window.__xqSelfTestWaiting).
  const untilTheProgramsLimit = Infinity;
  // The bound of a wait whose end the script explains with what the page shows, or goes on
  // after: a hang's, well past what a loaded machine takes and below the program's limit.
  const hangTimeout = 200000;

  // The step a script of several is in (ui.step): a failure names it, and so does the
  // program's limit on the verdict, through the wait it ended in.
  let currentStep = "";

  // `find` may answer a promise (a look-up in another window, below). Without a timeout the
  // wait lasts until the program's limit: a loaded machine brings a result late, not never. A
  // timeout is for a wait whose end the script expects and goes on after.
  async function waitFor(find, what, timeout = untilTheProgramsLimit) {
    const deadline = performance.now() + timeout;
    window.__xqSelfTestWaiting = currentStep ? `${what} (in the step: ${currentStep})` : what;
    for (;;) {
      const found = await find();
      if (found) return found;
      if (performance.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
      await sleep(50);
    }
  }

  // The program's requests beyond this page, honoured in a self-test run only: each posts
  // "self-test-request:" and its JSON, and the program answers with an "xq-self-test-answer"
  // event of the same id (a text, or a refusal that rejects).
  let requests = 0;
  function native(request, fields = {}) {
    const id = ++requests;
    return new Promise((resolve, reject) => {
      const answered = (event) => {
        if (event.detail.id !== id) return;
        window.removeEventListener("xq-self-test-answer", answered);
        if (event.detail.ok) resolve(event.detail.text);
        else reject(new Error(event.detail.text));
      };
      window.addEventListener("xq-self-test-answer", answered);
      window.xqWindow.postMessage("self-test-request:" + JSON.stringify({ id, request, ...fields }));
    });
  }
  // The text of a function to run in another window: it is called there with that window's
  // helper kit and `args`, and what it returns (a text) is the answer.
  const call = (fn, args) => `return (${fn})(window.xqUi, ...${JSON.stringify(args)});`;

  // The clipboard's text as the program reads it (null when it holds none), through the page's
  // own clipboard answer, which this passes on for every request but its own.
  function clipboardText(turn) {
    return new Promise((resolve) => {
      const id = `ui-test-clipboard-${turn}`;
      const previous = window.__xqBinaryClipboardReceive;
      window.__xqBinaryClipboardReceive = (raw) => {
        const answer = typeof raw === "string" ? JSON.parse(raw) : raw;
        if (!answer || answer.id !== id) return previous && previous(raw);
        window.__xqBinaryClipboardReceive = previous;
        const bytes = answer.success ? Uint8Array.from(atob(answer.base64), (c) => c.charCodeAt(0)) : null;
        resolve(bytes ? new TextDecoder().decode(bytes) : null);
      };
      window.xqWindow.postMessage("binary-clipboard:" + JSON.stringify({ id, action: "readText", base64: "" }));
    });
  }

  // The visible rows of an Event History (the grid follows the newest), with the id, message
  // number and severity of each, and the number of rows the grid holds, as JSON. It stands alone:
  // another window runs it through evaluateIn with no more than its own small kit.
  function eventHistoryRows() {
    const history = Array.from(document.querySelectorAll('[aria-label="Event History"]'))[0];
    if (!history) return JSON.stringify({ rows: [], count: 0 });
    const grid = history.querySelector('[role="grid"]');
    const rows = Array.from(history.querySelectorAll('[role="row"][data-id]')).map((row) => {
      const cell = (name) => (row.querySelector(`[data-field="${name}"]`)?.textContent ?? "").trim();
      const flood = /^flood (\d+)$/.exec(cell("Message"));
      return { id: Number(row.getAttribute("data-id")), flood: flood ? Number(flood[1]) : null, severity: Number(cell("Severity")) };
    // A row the grid has placed before its columns were laid out holds no cells yet.
    }).filter((row) => row.flood !== null);
    rows.sort((a, b) => a.id - b.id);
    // The grid counts its header row too.
    return JSON.stringify({ rows, count: grid ? Number(grid.getAttribute("aria-rowcount")) - 1 : rows.length });
  }

  // Asks the runner for something and waits until it tells, through the clipboard, that it
  // has done it.
  let acknowledgements = 0;
  async function runnerDone(request, what, timeout) {
    ui.request(request);
    let turn = 0;
    await waitFor(async () => (await clipboardText(turn++)) === "xq-clipboard-saved", what, timeout);
  }

  const ui = {
    sleep,
    waitFor,
    untilTheProgramsLimit,
    hangTimeout,
    // Names the step the script is in from now on.
    step(name) {
      currentStep = name;
    },
    accessibleName,
    all,
    // The one visible element of that role and accessible name (a text or a RegExp).
    async find(role, name, timeout) {
      return waitFor(() => all(role, name)[0], `${role} "${name}"`, timeout);
    },
    async waitForSelector(selector, timeout) {
      return waitFor(() => document.querySelector(selector), `"${selector}"`, timeout);
    },
    // Opens the tree row of that name, as a user does with its toggle, and waits until its
    // children have loaded.
    async expand(name, timeout = untilTheProgramsLimit) {
      const row = () => all("treeitem", name)[0];
      const item = await waitFor(row, `${name} in the tree`, timeout);
      if (item.getAttribute("aria-expanded") !== "true") item.querySelector(".xq-tree-toggle").click();
      return waitFor(() => row() && row().getAttribute("aria-expanded") === "true" && !row().getAttribute("aria-busy") && row(),
        `${name} to open`, timeout);
    },
    // Starts MCP from the AI/MCP pane on that port, once the connection allows it, and waits
    // until the pane shows the URL it serves.
    async startMcp(port) {
      await ui.click("tab", "AI/MCP");
      await waitFor(() => !all("button", "Start MCP")[0]?.disabled, "Start MCP to be enabled");
      await ui.type("MCP port", String(port));
      await ui.click("button", "Start MCP");
      await ui.find("textbox", "MCP URL");
    },
    // Opens the tree row's context menu, as a right click on it does, and picks the entry.
    async treeMenu(name, entry, timeout = untilTheProgramsLimit) {
      const item = await waitFor(() => all("treeitem", name)[0], `${name} in the tree`, timeout);
      const box = item.getBoundingClientRect();
      item.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + box.height / 2, button: 2 }));
      await ui.click("menuitem", entry);
    },
    // The longest gap between two frames while `until()` is awaited, in whole milliseconds.
    async longestFrame(until) {
      let last = performance.now();
      let longest = 0;
      let running = true;
      const tick = (now) => {
        longest = Math.max(longest, now - last);
        last = now;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      try {
        await until();
      } finally {
        running = false;
      }
      return Math.round(longest);
    },
    // Times an opening from `since` (a performance.now()): `open()` starts it, then every frame
    // asks `shown()` for what was opened until it answers; resolves with that, when it was found
    // and when drawn (the frame after; ms after `since`), the longest frame meanwhile, the page's
    // longest task (a short timer that comes late by that much) and where the tasks over 20 ms
    // and frames over 30 ms ("F") stood, as start+length.
    async timeOpening(since, open, shown, what, timeout) {
      const gaps = [];
      let longestTask = 0;
      let tick = performance.now();
      const ticker = setInterval(() => {
        const now = performance.now();
        longestTask = Math.max(longestTask, now - tick);
        if (now - tick > 20) gaps.push(`${Math.round(tick - since)}+${Math.round(now - tick)}`);
        tick = now;
      }, 4);
      let opened;
      let found;
      let drawn;
      try {
        const frame = await ui.longestFrame(async () => {
          await open();
          let previous = performance.now();
          const look = (now) => {
            if (now - previous > 30) gaps.push(`F${Math.round(previous - since)}+${Math.round(now - previous)}`);
            previous = now;
            if (found !== undefined) {
              drawn = now - since;
              return;
            }
            opened = shown();
            if (opened) found = now - since;
            requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
          await waitFor(() => drawn !== undefined, what, timeout);
        });
        return { opened, found, drawn, frame, longestTask, gaps };
      } finally {
        clearInterval(ticker);
      }
    },
    // Waits until `read()` gives the same text over two frames: a view that is still moving
    // (a fit, a zoom's animation) has come to rest.
    async steady(read, what, timeout = untilTheProgramsLimit) {
      let last;
      await waitFor(async () => {
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const now = read();
        const same = now === last;
        last = now;
        return same;
      }, what, timeout);
    },
    async waitForText(wanted, timeout) {
      const found = () => wanted instanceof RegExp ? wanted.test(text(document.body)) : text(document.body).includes(wanted);
      return waitFor(found, `the text "${wanted}"`, timeout);
    },
    async click(role, name, timeout) {
      const element = await ui.find(role, name, timeout);
      element.scrollIntoView({ block: "nearest" });
      const box = element.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2, button: 0 };
      element.dispatchEvent(new PointerEvent("pointerdown", at));
      element.dispatchEvent(new MouseEvent("mousedown", at));
      element.dispatchEvent(new PointerEvent("pointerup", at));
      element.dispatchEvent(new MouseEvent("mouseup", at));
      element.click();
      return element;
    },
    // Types into the text field with that label, as React sees typing: the value through the
    // element's own setter, then an input event.
    async type(label, value, timeout) {
      const field = await ui.find("textbox", label, timeout);
      field.focus();
      ui.setValue(field, value);
      return field;
    },
    // Changes a field's value as typing does: through the element's own setter, then "input"
    // and "change" events that bubble, so React sees a real edit.
    setValue(input, value) {
      const prototype = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(prototype, "value").set.call(input, String(value));
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    },

    // Immediate look-ups, for the program's step-by-step self-tests (selftest-*.ui.js): a step
    // runs on every poll, in this page or in another window through evaluateIn, and its answer
    // is taken at once, so these find what is there now and answer null rather than wait.
    text,
    label: (element) => ((element && element.getAttribute("aria-label")) || "").trim(),
    // Laid out with a size; unlike `all`, a control hidden by visibility still counts, but not
    // one in a main pane kept while another shows.
    shown(element) {
      if (element.closest(".xq-still-pane, .xq-kept-pane[inert]")) return false;
      const box = element.getBoundingClientRect();
      return box.width > 0 && box.height > 0;
    },
    named: (element, name) => ui.label(element) === name || text(element) === name,
    button: (name, root = document) => Array.from(root.querySelectorAll('button,[role="button"]'))
      .find((button) => ui.shown(button) && ui.named(button, name)) || null,
    enabled: (element) => !!element && !element.disabled && element.getAttribute("aria-disabled") !== "true",
    // The input of the label with that text (a required field's " *" ignored), else the input
    // with that aria-label.
    field(name) {
      for (const label of document.querySelectorAll("label")) {
        if (text(label).replace(/\s*\*$/, "") !== name) continue;
        const id = label.getAttribute("for");
        const input = id ? document.getElementById(id) : label.querySelector("input,textarea,select");
        if (input) return input;
      }
      return Array.from(document.querySelectorAll("input,textarea")).find((input) => ui.label(input) === name) || null;
    },
    key(element, key) {
      element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      element.dispatchEvent(new KeyboardEvent("keyup", { key, bubbles: true }));
    },
    tab: (name) => Array.from(document.querySelectorAll('[role="tab"]')).find((tab) => ui.named(tab, name)) || null,
    selected: (element) => !!element && element.getAttribute("aria-selected") === "true",
    // The Explore pane's field of one attribute (a group named after it), and the text it shows.
    attribute: (name) => all("group", name).find((group) => group.classList.contains("xq-attribute-field")),
    attributeText: (name) => ui.attribute(name)?.querySelector(".xq-attribute-value")?.textContent ?? "",
    region: (name, root = document) => Array.from(root.querySelectorAll('section,[role="region"]'))
      .find((section) => ui.label(section) === name) || null,
    // The fieldset whose legend reads `name`.
    frame: (name) => Array.from(document.querySelectorAll("fieldset")).find((fieldset) => {
      const legend = Array.from(fieldset.children).find((child) => child.tagName === "LEGEND");
      return !!legend && text(legend) === name;
    }) || null,
    menuItem: (name) => Array.from(document.querySelectorAll('[role="menuitem"]'))
      .find((item) => ui.shown(item) && text(item) === name) || null,
    box(element) {
      const r = element.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    },
    centre(element) {
      const r = element.getBoundingClientRect();
      return r.top + r.height / 2;
    },
    // Drags one element onto another as a user does with the mouse: the source fills the drag
    // data on dragstart, the target sees dragenter, dragover and drop with that same data.
    async dragAndDrop(source, target) {
      const data = new DataTransfer();
      const at = (element) => {
        const box = element.getBoundingClientRect();
        return { bubbles: true, cancelable: true, dataTransfer: data, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2 };
      };
      source.dispatchEvent(new DragEvent("dragstart", at(source)));
      if (data.types.length === 0) throw new Error("the drag source put no data on the drag");
      for (const type of ["dragenter", "dragover", "drop"]) target.dispatchEvent(new DragEvent(type, at(target)));
      source.dispatchEvent(new DragEvent("dragend", at(source)));
      await sleep(0);
    },
    // Picks an option of the selection field with that label, as a user does: press on the
    // field, then click the option in the list that opens.
    async choose(label, option, timeout) {
      const field = await ui.find("combobox", label, timeout);
      const box = field.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2, button: 0 };
      field.dispatchEvent(new MouseEvent("mousedown", at));
      await ui.click("option", option);
      await waitFor(() => all("listbox").length === 0, "the list to close");
      return field;
    },
    // Dismisses the first-start offer with "Set up later" when the program makes it, once the
    // start-up answer has said whether it does; answers whether it did.
    async dismissWelcome() {
      const state = () => document.documentElement.dataset.xqWelcome;
      await waitFor(state, "the start-up answer on the first-start offer");
      if (state() !== "open") return false;
      await ui.click("button", "Set up later");
      await waitFor(() => state() === "closed" && all("button", "Set up later").length === 0, "the first-start offer to close");
      return true;
    },
    // Connects the main window to a server as a user does: dismisses the first-start offer
    // when it shows, then Connection, the server URL, Enter to find its endpoints, Connect.
    // `endpoint` (a text or RegExp) picks the endpoint; otherwise the dialog's choice stands
    // (the most secure one, which needs an application certificate).
    // Connected to the UI peer without security, its LargeValues folder open in the tree: where
    // the large-value scripts begin.
    async openLargeValues() {
      const { peerUrl: url } = window.__xqUiTest || {};
      if (!url) throw new Error("run with --peer");
      await ui.waitForSelector("[data-xq-workbench]");
      await ui.connect(url, { endpoint: /^None/ });
      await ui.expand("UiPeer");
      await ui.expand("LargeValues");
    },
    // Connected to the node-opcua UI peer, its NoHistory variable dropped on the Performance
    // pane's "Nodes to read": the pane ready for a run against the peer's one node.
    // The Data Changes window detached from the DataChange pane with LargeDoubles selected, and
    // drawn.
    async detachDataChangesOnLargeDoubles() {
      await ui.openLargeValues();
      const node = await waitFor(() => all("treeitem", "LargeDoubles")[0], "LargeDoubles in the tree");
      node.click();
      await waitFor(() => ui.selected(all("treeitem", "LargeDoubles")[0]), "LargeDoubles selected");
      await ui.click("tab", "DataChange");
      await ui.click("button", "Open DataChanges in a separate window");
      await ui.waitForWindow("datachange", (state) => state.mounted, "the Data Changes window");
      await ui.waitForPainted("datachange");
    },
    // The detached Data Changes window's Add DataChange MonitoredItem dialog opened and filled
    // with `label` and `nodeId`, until its Apply is on; `look()` tells the dialog's `open` and
    // `ready` as the script sees them.
    async fillDetachedItemDialog(label, nodeId, look) {
      const inDetached = (fn, ...args) => ui.evaluateIn("datachange", fn, { args });
      await waitFor(async () => (await inDetached((ui) => String(ui.enabled(ui.button("Add item"))))) === "true",
        "an enabled Add item in the Data Changes window");
      await inDetached((ui) => (ui.button("Add item").click(), ""));
      await waitFor(async () => (await look()).open, "the dialog in the Data Changes window");
      await inDetached((ui, label, nodeId) => {
        const dialog = document.querySelector('[role="dialog"]');
        const input = (name) => Array.from(dialog.querySelectorAll("input")).find((field) => ui.label(field) === name);
        ui.setValue(input("Label"), label);
        ui.setValue(input("NodeId"), nodeId);
        return "";
      }, label, nodeId);
      await waitFor(async () => (await look()).ready, "Apply on");
    },
    // The Events pane opened and an event monitored item added there as its dialog proposes it,
    // with the Message field selected too.
    async addMessageEventItem() {
      await ui.openEventsPane();
      await ui.click("button", "Add event monitored item");
      await ui.waitForText("Add Event MonitoredItem");
      await ui.click("button", "/Message");
      const dialog = () => document.querySelector('[role="dialog"]');
      Array.from(dialog().querySelectorAll("button")).find((button) => button.textContent.trim() === "Add").click();
      await waitFor(() => !dialog(), "the item dialog to close");
    },
    // The Events pane opened and an event monitored item added there: its label and event type,
    // the common fields named by their buttons, the additional fields picked by browse name in
    // the event type's field tree, and a Where-Clause typed as query text.
    async addEventItem({ label, eventType, fields = [], additional = [], query = "" }) {
      const add = await ui.openEventsPane();
      add.click();
      await ui.waitForText("Add Event MonitoredItem");
      await ui.type("Label", label);
      if (eventType) await ui.type("EventType", eventType);
      for (const field of fields) await ui.click("button", field);
      const topDialog = () => Array.from(document.querySelectorAll('[role="dialog"]')).pop();
      const button = (dialog, name) => Array.from(dialog.querySelectorAll("button")).find((entry) => entry.textContent.trim() === name);
      for (const name of additional) {
        await ui.click("button", "Add Fields");
        await ui.waitForText("Select event field");
        const entry = await waitFor(() => all("treeitem").find((item) => item.querySelector(".MuiListItemText-primary")?.textContent === name),
          `the field ${name} of ${eventType}`);
        entry.click();
        const fieldDialog = topDialog();
        await waitFor(() => ui.enabled(button(fieldDialog, "Add")), `the field ${name} to be checked`);
        button(fieldDialog, "Add").click();
        await waitFor(() => all("list", "Additional event fields")[0]?.textContent.includes(name), `${name} among the additional fields`);
      }
      if (query) {
        await ui.click("button", "Query");
        await ui.type("Expression", query);
      }
      button(topDialog(), "Add").click();
      await waitFor(() => !document.querySelector('[role="dialog"]'), "the item dialog to close");
    },
    // The fields of the Event History's row of event `id` as its Event fields dialog, opened
    // by a double click, lists them: each name with the text its value reads as. The dialog is
    // closed again.
    async eventFieldsOf(id) {
      const row = await waitFor(() => document.querySelector(`[aria-label="Event History"] [role="row"][data-id="${id}"]`),
        `the history row of event ${id}`);
      row.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
      const dialog = await ui.find("dialog", "Event fields");
      const fields = Array.from(dialog.querySelectorAll("dl dt")).map((name) => ({
        name: text(name),
        value: text(name.parentElement.querySelector("dd")),
      }));
      ui.button("Close", dialog).click();
      await waitFor(() => all("dialog", "Event fields").length === 0, "the Event fields dialog to close");
      return fields;
    },
    async readPeerVariableOnPerformance() {
      const { peerUrl: url } = window.__xqUiTest || {};
      if (!url) throw new Error("run with --peer");
      await ui.connect(url, { endpoint: /None/ });
      const row = (name) => all("treeitem", name)[0];
      const peer = await waitFor(() => row("UiPeer"), "UiPeer in the tree");
      if (peer.getAttribute("aria-expanded") !== "true") peer.querySelector(".xq-tree-toggle").click();
      const variable = await waitFor(() => row("NoHistory"), "NoHistory in the tree");
      await ui.click("tab", "Performance");
      const region = await ui.find("group", "Nodes to read");
      await ui.dragAndDrop(variable, region);
      await waitFor(() => region.querySelectorAll(".MuiChip-root").length === 1, "the NoHistory chip");
    },
    // Settings: a new self-signed application certificate, created and selected, with every
    // server certificate accepted unseen; applied. For scripts about what a certificate allows,
    // not about the trust decision.
    async createCertificateTrustingAll() {
      await ui.openSettings();
      await ui.waitForPkiFolder();
      await ui.choose("Server certificate trust", /Accept all/);
      await ui.createCertificateAndApply();
    },
    // The Settings pane from the application menu: its region.
    async openSettings() {
      await ui.click("button", "Application menu");
      await ui.click("menuitem", "Settings");
      return ui.find("region", "Settings");
    },
    // The open Settings pane once its PKI folder is known: the folder's field.
    waitForPkiFolder() {
      return waitFor(() => {
        const field = all("textbox", "PKI folder")[0];
        return field && !field.disabled && field.value !== "" ? field : null;
      }, "a filled PKI folder field");
    },
    // In the open Settings pane: a new self-signed application certificate, created, selected
    // and applied.
    async createCertificateAndApply() {
      await ui.click("button", "Create certificate…");
      await ui.find("dialog", "Create self-signed certificate");
      await ui.click("button", "Create and select");
      await ui.waitForText("Certificate created and selected.");
      await ui.click("button", "Apply");
      await waitFor(() => /Saved/.test(all("group", "Settings actions")[0]?.textContent ?? ""), "Saved");
    },
    // The Events pane of a connected window, once it takes new event items: its Add button.
    async openEventsPane() {
      await ui.click("tab", "Events");
      const add = await ui.find("button", "Add event monitored item");
      await ui.waitFor(() => !add.disabled, "Add event monitored item to be enabled");
      return add;
    },
    // Counts the data-change batches the page receives from now on; answers the count so far.
    countDataChangeBatches() {
      let batches = 0;
      const receive = window.__xqNativeReceive;
      window.__xqNativeReceive = (raw) => {
        if (typeof raw === "string" && raw.startsWith('{"kind":"notification","payload":[{"type":"dataChange"')) batches += 1;
        return receive(raw);
      };
      return () => batches;
    },
    // Types `text` with the real keyboard into `field`, which has the page's and the window's
    // focus, and checks it holds the text whole once every key has reached the page and been
    // drawn: on a machine under load the keys come late, and a lost one is told apart from a
    // late one by the keys counted, not by a deadline.
    async typeWhole(field, text, what) {
      let keys = 0;
      const count = (event) => { if (event.key.length === 1) keys += 1; };
      document.addEventListener("keyup", count, true);
      try {
        ui.request("type-" + Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, "0")).join(""));
        await waitFor(() => keys >= Array.from(text).length, `the ${Array.from(text).length} keys typed into ${what}`, hangTimeout)
          .catch(() => Promise.reject(new Error(`${keys} keys of "${text}" reached the page; ${what} holds ${JSON.stringify(field.value)}, `
            + `the page's focus is on ${document.activeElement?.tagName} ${ui.accessibleName(document.activeElement)}`)));
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        if (field.value !== text) throw new Error(`${what} holds ${JSON.stringify(field.value)} after "${text}" was typed`);
      } finally {
        document.removeEventListener("keyup", count, true);
      }
    },
    // The workbench peer's flood (XQ_WORKBENCH_PEER_EVENTS) shown in the Events pane: connects,
    // adds an event item with the Severity and Message fields and answers its Add button, the
    // item dialog's finder and a press on one of the dialog's buttons by name.
    async startEventFlood() {
      const { peerUrl } = window.__xqUiTest || {};
      if (!peerUrl) throw new Error("run with --peer --peer-script workbench_peer.mjs");
      await ui.connect(peerUrl);
      const add = await ui.openEventsPane();
      add.click();
      await ui.waitForText("Add Event MonitoredItem");
      for (const field of ["/Severity", "/Message"]) await ui.click("button", field);
      const dialog = () => document.querySelector('[role="dialog"]');
      const press = (name) => Array.from(dialog().querySelectorAll("button")).find((entry) => entry.textContent.trim() === name).click();
      await waitFor(dialog, "the item dialog");
      press("Add");
      await waitFor(() => !dialog(), "the dialog to close");
      return { add, dialog, press };
    },
    eventHistoryRows,
    // Rows of one item, in id order: each id follows the one before, and so does each message
    // (or, once a Where-Clause lets only some through, comes later): a repeat or a skip breaks it.
    brokenEventRun(rows, filtered = false) {
      for (let i = 1; i < rows.length; i += 1) {
        const next = filtered ? rows[i].flood > rows[i - 1].flood : rows[i].flood === rows[i - 1].flood + 1;
        if (rows[i].id !== rows[i - 1].id + 1 || !next) return `${JSON.stringify(rows[i - 1])} then ${JSON.stringify(rows[i])}`;
      }
      return null;
    },
    // Waits until the detached Event History reaches the main window's newest event, and checks
    // it runs on without a repeat or a skip and holds the same events as the main window.
    async detachedEventsCaughtUp(what, { filtered = false, timeout = untilTheProgramsLimit } = {}) {
      const main = JSON.parse(ui.eventHistoryRows());
      const target = main.rows.at(-1).id;
      let seen;
      await waitFor(async () => {
        seen = await ui.evaluateIn("event-history", eventHistoryRows).then(JSON.parse).catch(() => null);
        return seen && seen.rows.length > 0 && seen.rows.at(-1).id >= target;
      }, `the detached history ${what} to reach event ${target}`, timeout);
      const broken = ui.brokenEventRun(seen.rows, filtered);
      if (broken) throw new Error(`the detached history ${what} repeats or skips: ${broken}`);
      const ours = new Map(JSON.parse(ui.eventHistoryRows()).rows.map((row) => [row.id, row.flood]));
      const differs = seen.rows.find((row) => ours.has(row.id) && ours.get(row.id) !== row.flood);
      if (differs) throw new Error(`event ${differs.id} is flood ${ours.get(differs.id)} in the main window and ${differs.flood} in the detached one`);
      return seen;
    },
    // The Export Information Model dialog with only the namespace of that URI ticked.
    async openExportOf(namespaceUri) {
      await ui.click("button", "Tools");
      await ui.click("menuitem", "Export Information Model");
      const dialog = await ui.find("dialog", /Export Information Model/);
      const boxes = await waitFor(() => {
        const found = Array.from(dialog.querySelectorAll('[aria-label="Namespaces to export"] input[type="checkbox"]'));
        return found.some((box) => ui.accessibleName(box).includes(namespaceUri)) ? found : null;
      }, `the namespace ${namespaceUri}`);
      for (const box of boxes) {
        if (box.checked !== ui.accessibleName(box).includes(namespaceUri)) box.click();
      }
      return dialog;
    },
    // In the open Connection Settings dialog: the server's URL typed and entered, once its
    // endpoints are listed.
    async findEndpoints(url) {
      const field = await ui.type("Server URL", url);
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await waitFor(() => {
        const endpoints = all("combobox", "Endpoint")[0];
        return endpoints && !/Select an endpoint/.test(endpoints.textContent) && endpoints.textContent.trim() !== "";
      }, "the server's endpoints");
    },
    async connect(url, { endpoint } = {}) {
      await ui.waitForSelector("[data-xq-workbench]");
      await ui.dismissWelcome();
      await ui.click("button", "Connection");
      // On a machine loaded several times over the dialog has taken more than ten seconds.
      await ui.find("dialog", "Connection Settings", untilTheProgramsLimit);
      const inDialog = (button) => button.closest('[role="dialog"]');
      if (endpoint) {
        await ui.findEndpoints(url);
        await ui.choose("Endpoint", endpoint);
      } else {
        const field = await ui.type("Server URL", url);
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      }
      await waitFor(() => all("button", "Connect").some((button) => !button.disabled && inDialog(button)),
        "an enabled Connect");
      const clicked = performance.now();
      all("button", "Connect").find(inDialog).click();
      await waitFor(() => all("dialog", "Connection Settings").length === 0, "the connection dialog to close");
      // When Connect was clicked, for what a script times from it.
      return clicked;
    },
    // Connects to a saved connection as a user comes back to one: Connection, its entry in the
    // dialog's History, Connect. The saved workspace is restored with it.
    async connectSaved(url) {
      await ui.waitForSelector("[data-xq-workbench]");
      await ui.dismissWelcome();
      await ui.click("button", "Connection");
      const dialog = await ui.find("dialog", "Connection Settings", untilTheProgramsLimit);
      const history = await waitFor(() => all("button").find((button) => dialog.contains(button) &&
        button.hasAttribute("aria-expanded") && text(button).startsWith("History")), "the dialog's History");
      if (history.getAttribute("aria-expanded") !== "true") history.click();
      const entry = await waitFor(() => all("button").find((button) => dialog.contains(button) &&
        button.classList.contains("MuiListItemButton-root") && text(button).startsWith(url)), `the saved connection ${url}`);
      entry.click();
      // The entry finds the server's endpoints again before Connect is offered.
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      await waitFor(() => {
        const field = all("combobox", "Endpoint")[0];
        return field && !/Select an endpoint/.test(field.textContent) && field.textContent.trim() !== "";
      }, "the server's endpoints");
      const inDialog = (button) => button.closest('[role="dialog"]');
      await waitFor(() => all("button", "Connect").some((button) => !button.disabled && inDialog(button)),
        "an enabled Connect");
      const clicked = performance.now();
      all("button", "Connect").find(inDialog).click();
      await waitFor(() => all("dialog", "Connection Settings").length === 0, "the connection dialog to close");
      // When Connect was clicked, for what a script times from it.
      return clicked;
    },
    // The three packaged faces load from the view's own origin: a face the page has not used
    // yet is asked for, then every face must have loaded.
    // A face the page has not drawn with yet can read "unloaded" again after its load settled
    // when style sheets arrive meanwhile (the data grid's come after the first paint): such a
    // face is asked for once more. One that cannot load ends as "error" and fails at once.
    async expectFontsLoaded() {
      let faces = [];
      for (let round = 0; round < 3; round += 1) {
        await Promise.all(['12px "xq Inter"', 'italic 12px "xq Inter"', '12px "xq Commit Mono"']
          .map((font) => document.fonts.load(font)));
        faces = Array.from(document.fonts).filter((face) => face.family.includes("xq "));
        if (faces.length === 3 && faces.every((face) => face.status === "loaded")) return;
        if (faces.some((face) => face.status === "error")) break;
      }
      throw new Error(`fonts: ${faces.map((face) => `${face.family} ${face.style} ${face.status}`).join(", ")}`);
    },
    // Asks the runner (run_ui_test.py) for something outside the page: "peer-stop" and
    // "peer-continue" (SIGSTOP and SIGCONT to the UI peer), "peer-kill" and "peer-start" (the
    // peer killed, and started again at the same address), "peer-end-sessions" (the UI peer ends
    // every session and its subscriptions, its channels kept open), "screenshot-<name>" (a PNG beside
    // the run's --screenshot), "drag-<x>-<y>[-<view>]" (the real pointer pressed at that point of this
    // window, moved onto the detached window of that view, "datachange" or "node-shortcuts",
    // the Data Changes window when none is named, once it has mounted, and released there).
    // "pointer-<x>-<y>" (the real pointer moved to that point of this window, nothing pressed),
    // "type-<hex>" (that UTF-8 text typed with the real keyboard into this window's focused
    // field, 10 ms a key; "type-" only gives the window the keyboard focus), "resize-<w>-<h>"
    // (this window set to that size), "key-<hex>[-simulation]" (the keys that UTF-8 text names,
    // xdotool's names joined by "," as "shift+Tab,Escape", pressed with the real keyboard in this
    // window or the simulation window).
    // The runner acts when it reads the program's output; wait for the effect, not for it.
    request(name) {
      window.xqDiagnostics.postMessage(
        JSON.stringify({ kind: "startupTiming", payload: { phase: "ui-test-" + name, elapsedMilliseconds: 0 } }));
    },
    // Waits until the runner has acted on every request asked before: a peer stopped, killed or
    // started, keys pressed or typed, the pointer moved, a window resized are done.
    async runnerCaughtUp(timeout = untilTheProgramsLimit) {
      const turn = ++acknowledgements;
      ui.request(`ack-${turn}`);
      let look = 0;
      await waitFor(async () => (await clipboardText(`ack-${turn}-${look++}`)) === `xq-runner-ack-${turn}`,
        "the runner to act on the script's requests", timeout);
    },
    // In --mcp-agent-mode alternating: waits until the agent is about to time its next block of calls
    // ("block <n>", which the runner puts on the clipboard as xq-runner-agent-block-<n>) or has
    // finished ("end"), and answers which. It looks four times a second, the same in every block,
    // so its own requests to the program weigh alike on every block.
    async mcpAgentSays(number, timeout = 120000) {
      let look = 0;
      const said = await waitFor(async () => {
        const text = await clipboardText(`agent-${number}-${look++}`);
        if (text === `xq-runner-agent-block-${number}`) return "block";
        if (text === "xq-runner-agent-end") return "end";
        await sleep(200);
        return null;
      }, `the MCP agent's block ${number}`, timeout);
      return said;
    },
    // Tells the agent to time block <n> now, with the pane open or closed as the page has it.
    mcpAgentGo(number, open) {
      ui.request(`agent-go-${number}-${open ? "open" : "closed"}`);
    },
    // Asks the runner to save what the X clipboard holds ("bytes": its binary data, "text": its
    // text) for the run's --peer-check script, and waits until the runner has: it then puts its
    // marker text on the clipboard, which this reads through the program's own clipboard request.
    async saveClipboard(kind, timeout = untilTheProgramsLimit) {
      await runnerDone("clipboard-save-" + kind, `the runner's save of the clipboard's ${kind}`, timeout);
    },
    // Waits until the file the runner typed into the save dialog (run_ui_test.py --save-as)
    // exists, which the runner tells through the clipboard as it does for saveClipboard.
    async waitForSavedFile(timeout = untilTheProgramsLimit) {
      await runnerDone("saved-file", "the saved file", timeout);
    },
    // Asks the runner for its screenshot now (run_ui_test.py --screenshot); the page holds
    // still a moment so the picture shows this state. Nothing happens in a run without one.
    async screenshot() {
      if (!(window.__xqUiTest && window.__xqUiTest.screenshotRequest)) return;
      window.__xqScreenshotTaken = true;
      window.xqWindow.postMessage("self-test-screenshot");
      await sleep(2500);
    },
    // The program's windows, for its step-by-step self-tests (selftest-*.ui.js). `group` is 0
    // for the first window group and n for the n-th group opened after it.
    native,
    openWindow: (view, group = 0) => native("open", { view, group }),
    closeWindow: (view, group = 0) => native("close", { view, group }),
    resizeWindow: (view, width, height, group = 0) => native("resize", { view, width, height, group }),
    newWindowGroup: () => native("new-group"),
    // {open, mounted, mounts, chrome}: open and loaded, how often it mounted, its frame placed.
    windowState: async (view, group = 0) => JSON.parse(await native("state", { view, group })),
    async waitForWindow(view, wanted, what, { group = 0, timeout = untilTheProgramsLimit } = {}) {
      return waitFor(async () => { const state = await ui.windowState(view, group); return wanted(state) && state; },
        what, timeout);
    },
    // Calls `fn` (a function or its text) in the window `view` and answers what it returns.
    evaluateIn: (view, fn, { group = 0, args = [] } = {}) => native("evaluate", { view, group, script: call(fn, args) }),
    // Waits until the detached window of that view is open and has painted with its fonts: the
    // runner checks every window's start-up phases, and the verdict ends the program, and with
    // it every window, however far each has come.
    async waitForPainted(view, timeout = untilTheProgramsLimit) {
      const painted = () => ui.evaluateIn(view, () => String(performance.getEntriesByName("xq-fonts-ready").length > 0))
        .then((answer) => answer === "true", () => false);
      await waitFor(painted, `the ${view} window's first paint with its fonts`, timeout);
    },
    // The detached Data Changes window's item count and its first drawn row's label, value (when
    // live) and stale mark; null while the window cannot answer.
    async detachedDataChange() {
      return JSON.parse((await ui.evaluateIn("datachange", (ui) => {
        const region = ui.region("DataChange MonitoredItems");
        const grid = region && region.querySelector('[role="grid"]');
        const row = region && region.querySelector('[role="row"][data-rowindex]');
        const cell = row && row.querySelector('[data-field="value"][role="gridcell"]');
        return JSON.stringify({
          count: grid ? Number(grid.getAttribute("aria-rowcount") || 1) - 1 : 0,
          label: row ? (row.querySelector('[data-field="label"]')?.textContent ?? "") : "",
          value: cell && !cell.querySelector(".xq-stale-mark") ? ui.text(cell) : "",
          mark: cell?.querySelector(".xq-stale-mark")?.textContent ?? "",
        });
      }).catch(() => "null")) || "null");
    },
    // Waits until the detached Data Changes window lists `count` items and its first row's value
    // changes while it stays the same row.
    async waitForDetachedValuesChanging(count, what, timeout = untilTheProgramsLimit) {
      let first = null;
      await waitFor(async () => {
        const now = await ui.detachedDataChange();
        if (!now || now.count !== count || !/\d/.test(now.value)) return false;
        if (first === null || first.label !== now.label) first = now;
        return now.value !== first.value;
      }, `${count} items with changing values in the Data Changes window ${what}`, timeout);
    },
    // Hands the run on to `fn` in the window `view`, which must end with ui.run: the run's
    // verdict is that window's from now on.
    handOver: (view, fn, { group = 0, args = [] } = {}) => native("run", { view, group, script: call(fn, args) }),
    run(body) {
      window.__xqSelfTestResult = "running";
      Promise.resolve()
        .then(() => body(ui))
        .then(async (detail) => {
          // The verdict ends the program: let the page report its last start-up phase first,
          // and every detached window open by now too, which the runner counts.
          await waitFor(() => performance.getEntriesByName("xq-fonts-ready").length > 0, "the fonts-ready phase");
          if (window.__xqUiTest) {
            for (const view of ["datachange", "log", "event-history", "node-shortcuts", "simulation"]) {
              if ((await ui.windowState(view)).open) await ui.waitForPainted(view);
            }
          }
          // A run asked for a screenshot holds the window a moment for it, unless the script
          // already chose its moment.
          if (window.__xqUiTest && window.__xqUiTest.screenshotRequest && !window.__xqScreenshotTaken) await sleep(2500);
          // A run that checks the windows' titles and sizes (--expect-window) lets the runner
          // look at them while they are all still there.
          if (window.__xqUiTest && window.__xqUiTest.windowsLooked) {
            ui.request("windows-look");
            await ui.runnerCaughtUp();
          }
          window.__xqSelfTestResult = `PASS: ${detail === undefined ? "done" : detail}`;
        })
        .catch((error) => {
          const message = error && error.message ? error.message : String(error);
          window.__xqSelfTestResult = `FAIL: ${currentStep ? `${currentStep}: ` : ""}${message}`;
        });
    },
  };
  return ui;
})();
