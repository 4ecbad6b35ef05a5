// A number field that limits something the page holds (a history's size): every keystroke that
// forms a valid number would otherwise apply, and typing 5000 over 1000 passes through 5 and
// drops all but five entries. The number takes effect once the user is done with the field:
// Enter, or leaving it.
//
//   const buffer = useSettledNumber(limit, onLimit);
//   <Box {...buffer.settleOn}><NumberField value={limit} onChange={buffer.change} /></Box>
import { useState, type KeyboardEvent } from "react";

export function useSettledNumber(current: number, apply: (value: number) => void) {
  const [pending, setPending] = useState<number | null>(null);
  const settle = () => {
    if (pending === null) return;
    setPending(null);
    if (pending !== current) apply(pending);
  };
  return {
    change: setPending,
    settle,
    settleOn: {
      onBlur: settle,
      onKeyDown: (event: KeyboardEvent) => {
        if (event.key === "Enter") settle();
      },
    },
  };
}
