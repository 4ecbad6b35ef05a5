// Draws, unseen, what a connection coming up shows for the first time: the title bar's
// connection button while connecting and once connected, and the "Connected" note. Each of
// those looks is a set of style rules added to the page on first use, and every rule added
// restyles the whole page; drawn here while the connection dialog waits for the user, the first
// connection adds none in the frames that bring its tree.
import { memo, useEffect, useState } from "react";
import { useTheme } from "@mui/material/styles";
import { ConnectionButton, connectionButtonState } from "../app/frame";
import { FeedbackNote } from "../shared/components/OperationFeedbackToasts";
import { afterNextPaint } from "../shared/event-loop";
import { applicationTokens } from "../shared/theme";

// Emotion keeps a rule once added, so one drawing a page is enough.
let drawn = false;
const ignore = () => {};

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
  const tokens = applicationTokens(useTheme().palette.mode);
  // No text of their own: a name search on the page never finds them.
  const looks = (["connecting", "connected"] as const).map((state) => ({ ...connectionButtonState(state, undefined), label: "", title: "" }));
  return (
    <div hidden aria-hidden="true">
      {looks.map((button, index) => (
        <ConnectionButton key={index} button={button} tokens={tokens} />
      ))}
      <FeedbackNote tone="success" title="" message={"\u00a0"} onClose={ignore} />
    </div>
  );
}
