// One meter of the performance pane: a 240-degree scale, a needle, and the rate in large digits.
import { useTheme } from "@mui/material/styles";
import { dialTicks, needlePosition, readoutText, turnText } from "./performance";

export interface PerformanceDialProps {
  label: string;
  value: number;
  maximum: number;
  multiTurn?: boolean;
}

const centre = { x: 160, y: 156 };
const radius = 128;

function point(angle: number, distance: number) {
  const radians = (angle * Math.PI) / 180;
  return { x: centre.x + distance * Math.cos(radians), y: centre.y + distance * Math.sin(radians) };
}

function arc(from: number, to: number, distance: number): string {
  const start = point(from, distance);
  const end = point(to, distance);
  const large = to - from > 180 ? 1 : 0;
  return `M ${start.x} ${start.y} A ${distance} ${distance} 0 ${large} 1 ${end.x} ${end.y}`;
}

export function PerformanceDial({ label, value, maximum, multiTurn = false }: PerformanceDialProps) {
  const theme = useTheme();
  const { turn, angle } = needlePosition(value, maximum, multiTurn);
  const offset = multiTurn ? turnText(turn, maximum) : undefined;
  const readout = readoutText(value);
  // The needle's angle counts whole turns; the drawn arc only needs where it stands now.
  const shown = angle - 360 * turn;
  const tip = point(shown, radius - 18);
  const muted = theme.palette.text.secondary;
  return (
    <svg
      className="xq-performance-dial"
      viewBox="0 0 320 292"
      role="img"
      aria-label={`${label}: ${readout}${offset ? ", " + offset : ""}`}
      style={{ width: "100%", maxWidth: 320, height: "auto", display: "block" }}
    >
      <path d={arc(150, 390, radius)} fill="none" stroke={theme.palette.divider} strokeWidth={10} strokeLinecap="round" />
      {shown > 150.01 ? (
        <path d={arc(150, shown, radius)} fill="none" stroke={theme.palette.primary.main} strokeWidth={10} strokeLinecap="round" />
      ) : null}
      {dialTicks(maximum).map((tick) => {
        const outer = point(tick.angle, radius - 10);
        const inner = point(tick.angle, radius - (tick.major ? 24 : 17));
        const text = point(tick.angle, radius - 38);
        return (
          <g key={tick.angle}>
            <line x1={outer.x} y1={outer.y} x2={inner.x} y2={inner.y} stroke={muted} strokeWidth={tick.major ? 2 : 1} />
            {tick.label !== undefined ? (
              <text x={text.x} y={text.y} fill={muted} fontSize={11} textAnchor="middle" dominantBaseline="middle">
                {tick.label}
              </text>
            ) : null}
          </g>
        );
      })}
      <line
        x1={centre.x}
        y1={centre.y}
        x2={tip.x}
        y2={tip.y}
        stroke={theme.palette.error.main}
        strokeWidth={3}
        strokeLinecap="round"
      />
      <circle cx={centre.x} cy={centre.y} r={7} fill={theme.palette.text.primary} />
      <text x={centre.x} y={228} fill={theme.palette.text.primary} fontSize={34} fontWeight={600} textAnchor="middle">
        {readout}
      </text>
      <text x={centre.x} y={254} fill={muted} fontSize={15} textAnchor="middle">
        {label}
      </text>
      {offset ? (
        <text x={centre.x} y={280} fill={theme.palette.warning.main} fontSize={13} textAnchor="middle">
          {offset}
        </text>
      ) : null}
    </svg>
  );
}
