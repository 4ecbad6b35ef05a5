// Connected to the UI peer: the value editor opens the 16 MiB ByteString and the 16 MiB String
// (a benchmark case of bench/large-values, not a ctest). Prints for each, from the double
// click: when the editor showed the whole value (by its size) and was drawn, the longest frame
// meanwhile, the page's longest task, and where the long tasks and frames stood
// (start+length in ms).
xqUi.run(async (ui) => {
  await ui.openLargeValues();
  const row = (name) => ui.all("treeitem", name)[0];
  const attribute = ui.attribute;
  const editors = () => ui.all("dialog", /^(View|Edit) Value/);
  const figures = [];
  for (const [name, summary] of [["LargeBytes", "ByteString, 16 MiB"], ["LargeText", "String, 16 MiB"]]) {
    (await ui.waitFor(() => row(name), `${name} in the tree`)).click();
    await ui.waitFor(() => ui.selected(row(name)), `${name} to be selected`);
    await ui.waitFor(() => ui.attributeText("Value").startsWith(summary), `the summary of ${name}`);
    const clicked = performance.now();
    const { opened: dialog, found, drawn, frame, longestTask, gaps } = await ui.timeOpening(
      clicked,
      () => attribute("Value").querySelector(".xq-attribute-line").dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 })),
      () => editors().find((shown) => !/Reading typed attribute/.test(shown.textContent) && /too large to edit/.test(shown.textContent)),
      `the editor of the whole ${name}`,
      90000,
    );
    figures.push(`${name} editor: drawn ${Math.round(drawn)} ms after the double click (in the document at ${Math.round(found)} ms), longest frame ${frame} ms, the page's longest task ${Math.round(longestTask)} ms; tasks over 20 ms and frames over 30 ms (F): ${gaps.join(" ")}`);
    ui.button("Cancel", dialog).click();
    await ui.waitFor(() => editors().length === 0, `the editor of ${name} to close`);
  }
  return figures.join("; ");
});
