// The kit's tooltip, with the props of MUI's. Its positioning library is a good part of the
// page's code and the first screen shows no tooltip, so the tooltip arrives in a chunk of its
// own: by the idle preload, or asked for once the frame a tooltip first shows in has been
// painted, or by the first pointer over one.
//
// A tooltip drawn after that is MUI's own. One drawn before keeps its child exactly as it is (a
// child drawn anew would lose its focus and what it holds) and, for as long as it lives, shows
// MUI's tooltip beside the child, anchored on it: the child carries the accessible name the
// tooltip gives it, and a pointer resting on it or a keyboard focus opens the tooltip after the
// usual delay, as soon as the code is there.
//
//   <Tooltip title="Tree view settings"><IconButton …/></Tooltip>
import type { TooltipProps } from "@mui/material/Tooltip";
import { useTheme } from "@mui/material/styles";
import {
  cloneElement,
  useCallback,
  useEffect,
  useRef,
  useState,
  type ComponentType,
  type FocusEvent,
  type MouseEvent,
  type ReactElement,
  type Ref,
} from "react";
import { afterNextPaint } from "../event-loop";
import { onceLoader, panePreloadList } from "../on-demand";

export type { TooltipProps } from "@mui/material/Tooltip";

let loadedTooltip: ComponentType<TooltipProps> | undefined;
const loadTooltip = onceLoader(() =>
  import("@mui/material/Tooltip").then((module) => {
    loadedTooltip = module.default;
    return loadedTooltip;
  }),
);
panePreloadList.push(loadTooltip);

/** Starts loading the tooltip; once it settles, a tooltip is MUI's own from its first render. */
export function loadTooltipModule(): Promise<void> {
  return loadTooltip().then(() => undefined);
}

// MUI's own default, for a theme that names none.
const defaultEnterDelay = 100;

type ChildProps = {
  ref?: Ref<HTMLElement>;
  onMouseOver?: (event: MouseEvent) => void;
  onMouseLeave?: (event: MouseEvent) => void;
  onFocus?: (event: FocusEvent) => void;
  onBlur?: (event: FocusEvent) => void;
};

function assignRef(ref: Ref<HTMLElement> | undefined, node: HTMLElement | null): void {
  if (typeof ref === "function") ref(node);
  else if (ref) ref.current = node;
}

export function Tooltip(props: TooltipProps) {
  const [drawnBeside] = useState(() => loadedTooltip === undefined);
  if (!drawnBeside) {
    const Loaded = loadedTooltip!;
    return <Loaded {...props} />;
  }
  return <TooltipBeside {...props} />;
}

function TooltipBeside(props: TooltipProps) {
  const theme = useTheme();
  const [Loaded, setLoaded] = useState<ComponentType<TooltipProps> | undefined>(() => loadedTooltip);
  const [wanted, setWanted] = useState(false);
  const anchor = useRef<HTMLElement | null>(null);
  const pendingOpen = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const controlled = props.open !== undefined;
  const open = controlled ? props.open! : wanted;

  useEffect(() => {
    if (Loaded) return;
    let live = true;
    const arrive = (tooltip: ComponentType<TooltipProps>) => {
      if (live) setLoaded(() => tooltip);
    };
    // A failed load leaves the bare child; the once-loader tries again for the next tooltip.
    void afterNextPaint().then(() => loadTooltip().then(arrive, () => undefined));
    return () => {
      live = false;
    };
  }, [Loaded]);

  useEffect(() => () => clearTimeout(pendingOpen.current), []);

  const child = props.children as ReactElement<ChildProps & Record<string, unknown>>;
  const enterDelay =
    props.enterDelay ?? theme.components?.MuiTooltip?.defaultProps?.enterDelay ?? defaultEnterDelay;
  const openLater = () => {
    if (pendingOpen.current !== undefined) return;
    void loadTooltip().catch(() => undefined);
    pendingOpen.current = setTimeout(() => {
      pendingOpen.current = undefined;
      setWanted(true);
    }, enterDelay);
  };
  const close = () => {
    clearTimeout(pendingOpen.current);
    pendingOpen.current = undefined;
    setWanted(false);
  };
  const listeners = controlled
    ? {}
    : {
        ...(props.disableHoverListener
          ? {}
          : {
              onMouseOver: (event: MouseEvent) => {
                child.props.onMouseOver?.(event);
                openLater();
              },
              onMouseLeave: (event: MouseEvent) => {
                child.props.onMouseLeave?.(event);
                close();
              },
            }),
        ...(props.disableFocusListener
          ? {}
          : {
              onFocus: (event: FocusEvent) => {
                child.props.onFocus?.(event);
                // As MUI's: a keyboard focus opens it, a click does not.
                if ((event.target as HTMLElement).matches?.(":focus-visible")) openLater();
              },
              onBlur: (event: FocusEvent) => {
                child.props.onBlur?.(event);
                close();
              },
            }),
      };
  const titleIsText = typeof props.title === "string";
  // What MUI's tooltip sets on its child while it is closed.
  const naming = props.describeChild
    ? { title: titleIsText && !props.disableHoverListener ? props.title : undefined }
    : { "aria-label": titleIsText ? props.title : undefined };
  const childRef = child.props.ref;
  const setAnchor = useCallback(
    (node: HTMLElement | null) => {
      anchor.current = node;
      assignRef(childRef, node);
    },
    [childRef],
  );
  const shown = cloneElement(child, { ...naming, ...child.props, ...listeners, ref: setAnchor });
  const { children: _child, slotProps, ...tooltip } = props;
  const popper = typeof slotProps?.popper === "object" ? slotProps.popper : {};
  // The child stays the first of the same two places whether the tooltip shows or not.
  return (
    <>
      {shown}
      {Loaded && open && anchor.current ? (
        <Loaded
          {...tooltip}
          open
          onClose={(event) => {
            close();
            props.onClose?.(event);
          }}
          disableHoverListener
          disableFocusListener
          disableTouchListener
          slotProps={{ ...slotProps, popper: { ...popper, anchorEl: anchor.current } }}
        >
          <span hidden />
        </Loaded>
      ) : null}
    </>
  );
}
