// The live picture of the still: wash flows in through the fill valve, the heater warms the
// kettle, vapour rises to the condenser and drips into the receiver, spent wash leaves through
// the drain valve. Levels fill the vessels, the kettle's colour follows its temperature, open
// valves and a working heater are drawn in the accent and warning colours. Without readings the
// plant is drawn at rest.
import { useTheme } from "@mui/material/styles";
import { applicationTokens, mixColors } from "../shared/theme";
import { celsius, percent, type Readings } from "./simulation-model";

const width = 560;
const height = 200;
const kettle = { x: 150, y: 40, width: 120, height: 120 };
const receiver = { x: 420, y: 90, width: 80, height: 70 };

function describe(readings: Readings | null): string {
  if (!readings) return "Distillery process at rest: the simulation server is not running";
  const open = (on: boolean) => (on ? "open" : "closed");
  return (
    `Distillery process, ${readings.state}: kettle ${percent(readings.kettleLevel)} at ${celsius(readings.temperature)}, ` +
    `distillate ${percent(readings.distillateLevel)}, fill valve ${open(readings.fillValve)}, ` +
    `drain valve ${open(readings.drainValve)}, heater ${readings.heater ? "on" : "off"}`
  );
}

const clampFraction = (value: number) => Math.min(1, Math.max(0, value / 100));

function Valve({ x, y, open, color, idle }: { x: number; y: number; open: boolean; color: string; idle: string }) {
  const fill = open ? color : idle;
  return <path d={`M${x - 10} ${y - 7} L${x + 10} ${y + 7} L${x + 10} ${y - 7} L${x - 10} ${y + 7} Z`} fill={fill} />;
}

export function ProcessDiagram({ readings }: { readings: Readings | null }) {
  const tokens = applicationTokens(useTheme().palette.mode);
  const line = tokens.muted;
  const idle = tokens.disabled;
  const liquid = mixColors(tokens.surface, tokens.accent, 0.45);
  const hot = readings ? Math.min(1, Math.max(0, (readings.temperature - 20) / 80)) : 0;
  const wash = mixColors(liquid, tokens.warning, hot * 0.8);
  const kettleFill = readings ? clampFraction(readings.kettleLevel) * kettle.height : 0;
  const receiverFill = readings ? clampFraction(readings.distillateLevel) * receiver.height : 0;
  const text = { fill: tokens.text, fontSize: 12, fontFamily: "inherit" } as const;
  const flowing = (on: boolean | undefined) => (on ? tokens.accent : line);
  return (
    <svg
      role="img"
      aria-label={describe(readings)}
      className="xq-simulation-diagram"
      viewBox={`0 0 ${width} ${height}`}
      preserveAspectRatio="xMidYMid meet"
    >
      {/* Wash feed and fill valve */}
      <text x={10} y={34} {...text}>
        Wash
      </text>
      <path d={`M10 48 H${kettle.x + 30} V${kettle.y}`} fill="none" stroke={flowing(readings?.fillValve)} strokeWidth={4} />
      <Valve x={90} y={48} open={!!readings?.fillValve} color={tokens.accent} idle={idle} />
      <text x={70} y={74} {...text} fontSize={11}>
        Fill valve
      </text>

      {/* Kettle with its contents */}
      <rect x={kettle.x} y={kettle.y} width={kettle.width} height={kettle.height} rx={14} fill={tokens.surface} stroke={line} strokeWidth={2} />
      {kettleFill > 0 && (
        <rect
          x={kettle.x + 2}
          y={kettle.y + kettle.height - kettleFill}
          width={kettle.width - 4}
          height={Math.max(0, kettleFill - 2)}
          rx={12}
          fill={wash}
        />
      )}
      <text x={kettle.x + kettle.width / 2} y={kettle.y + 56} textAnchor="middle" {...text} fontWeight={600}>
        Kettle
      </text>
      <text x={kettle.x + kettle.width / 2} y={kettle.y + 74} textAnchor="middle" {...text}>
        {readings ? celsius(readings.temperature) : "—"}
      </text>

      {/* Heater under the kettle */}
      <path
        d={`M${kettle.x + 16} ${kettle.y + kettle.height + 14} q10 -10 20 0 t20 0 t20 0 t20 0 t20 0`}
        fill="none"
        stroke={readings?.heater ? tokens.warning : idle}
        strokeWidth={3}
      />
      <text x={kettle.x + kettle.width / 2} y={kettle.y + kettle.height + 34} textAnchor="middle" {...text} fontSize={11}>
        Heater
      </text>

      {/* Vapour line, condenser and receiver */}
      <path d={`M${kettle.x + kettle.width / 2} ${kettle.y} V20 H360 V60`} fill="none" stroke={flowing(readings?.state === "Distilling")} strokeWidth={4} />
      <rect x={340} y={60} width={40} height={24} rx={4} fill={tokens.surface} stroke={line} strokeWidth={2} />
      <text x={360} y={100} textAnchor="middle" {...text} fontSize={11}>
        Condenser
      </text>
      <path d={`M380 72 H${receiver.x + receiver.width / 2} V${receiver.y}`} fill="none" stroke={flowing(readings?.state === "Distilling")} strokeWidth={3} />
      <rect x={receiver.x} y={receiver.y} width={receiver.width} height={receiver.height} rx={8} fill={tokens.surface} stroke={line} strokeWidth={2} />
      {receiverFill > 0 && (
        <rect
          x={receiver.x + 2}
          y={receiver.y + receiver.height - receiverFill}
          width={receiver.width - 4}
          height={Math.max(0, receiverFill - 2)}
          rx={6}
          fill={liquid}
        />
      )}
      <text x={receiver.x + receiver.width / 2} y={receiver.y + receiver.height + 18} textAnchor="middle" {...text} fontWeight={600}>
        Distillate
      </text>

      {/* Drain */}
      <path d={`M${kettle.x + kettle.width - 24} ${kettle.y + kettle.height} V${height - 12} H330`} fill="none" stroke={flowing(readings?.drainValve)} strokeWidth={4} />
      <Valve x={290} y={height - 12} open={!!readings?.drainValve} color={tokens.accent} idle={idle} />
      <text x={306} y={height - 22} {...text} fontSize={11}>
        Drain valve
      </text>
    </svg>
  );
}
