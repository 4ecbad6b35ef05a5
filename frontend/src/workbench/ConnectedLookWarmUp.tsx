// Draws, unseen, what a connection coming up shows for the first time: the title bar's
// connection button while connecting and once connected, the "Connected" note, and a table
// with a column menu as the Explore pane's References table (its header's closed menu brings
// the grid's menu rules), and a button's ripple, which the first click on a pane tab shows.
// Each of those looks is a set of style rules added to the page on first use, and every rule
// added restyles the whole page; drawn here while the connection dialog waits for the user, the
// first connection adds none in the frames that bring its tree. The ripple's sixteen rules,
// added at the first switch of a session, restyled every pane kept by then: some 90 ms.
import { memo, useEffect, useRef, useState, type ComponentType, type RefAttributes } from "react";
import { useTheme } from "@mui/material/styles";
import TouchRippleRender, { type TouchRippleActions, type TouchRippleProps } from "@mui/material/ButtonBase/TouchRipple";
import { ConnectionButton, connectionButtonState } from "../app/frame";
import type { GridColDef } from "@mui/x-data-grid";
import { DataTable } from "../shared/components/DataTable";
import { FeedbackNote } from "../shared/components/OperationFeedbackToasts";
import { afterNextPaint } from "../shared/event-loop";
import { applicationTokens } from "../shared/theme";

// Emotion keeps a rule once added, so one drawing a page is enough.
let drawn = false;
const ignore = () => {};
const tableRows = [{ id: 1, text: "", number: "" }];
// Both alignments, since a column's menu opens on the side of its alignment.
const tableColumns: GridColDef[] = [
  { field: "text", headerName: "" },
  { field: "number", headerName: "", align: "right" },
];
// A header draws its closed menu once it holds its menu button, from its second render on.
const tableColumnsAgain = tableColumns.map((column) => ({ ...column }));
// Laid out, so that the grid draws its header and row, but neither seen nor reached.
const tableBox = { position: "fixed", left: -10000, top: 0, width: 320, height: 160, visibility: "hidden" } as const;

// Memoised: the dialog host redraws on every step of a connection; this never needs to.
export const ConnectedLookWarmUp = memo(function ConnectedLookWarmUp() {
  const [show, setShow] = useState(false);
  useEffect(() => {
    if (drawn) return;
    let current = true;
    // After the dialog's own first paint, so its opening does not wait for this.
    void afterNextPaint().then(() => current && setShow(true));
    return () => {
      current = false;
    };
  }, []);
  useEffect(() => {
    if (show) drawn = true;
  }, [show]);
  if (!show) return null;
  return <WarmUpLooks />;
});

function WarmUpLooks() {
  const [again, setAgain] = useState(false);
  useEffect(() => {
    let current = true;
    void afterNextPaint().then(() => current && setAgain(true));
    return () => {
      current = false;
    };
  }, []);
  const tokens = applicationTokens(useTheme().palette.mode);
  // No text of their own: a name search on the page never finds them.
  const looks = (["connecting", "connected"] as const).map((state) => ({ ...connectionButtonState(state, undefined), label: "", title: "" }));
  return (
    <>
      <div hidden aria-hidden="true">
        {looks.map((button, index) => (
          <ConnectionButton key={index} button={button} tokens={tokens} />
        ))}
        <FeedbackNote tone="success" title="" message={"\u00a0"} onClose={ignore} />
        <RippleLook />
      </div>
      <div style={tableBox} aria-hidden="true">
        <DataTable rows={tableRows} columns={again ? tableColumnsAgain : tableColumns} hideFooter />
      </div>
    </>
  );
}

// The kit's declaration names the component by its render function.
const TouchRipple = TouchRippleRender as unknown as ComponentType<TouchRippleProps & RefAttributes<TouchRippleActions>>;

// A ripple as a click starts it: its box and the ripple drawn in it, each a look of its own.
function RippleLook() {
  const ripple = useRef<TouchRippleActions>(null);
  useEffect(() => ripple.current?.start(undefined, { center: true }), []);
  return (
    <span style={{ position: "relative", display: "block" }}>
      <TouchRipple ref={ripple} />
    </span>
  );
}
