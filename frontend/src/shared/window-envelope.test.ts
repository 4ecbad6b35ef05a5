import { describe, expect, it } from "vitest";
import { utf8JsonLength, windowEnvelopeLength } from "./window-envelope";

const utf8 = (text: string) => new TextEncoder().encode(text).length;

describe("the size of a window message", () => {
  // Printable ASCII takes the quick way; everything else is counted unit by unit.
  const messages: [string, string][] = [
    ["empty", ""],
    ["Base64 in JSON", `binary-clipboard:${JSON.stringify({ id: "1", valueJson: JSON.stringify({ UaType: 15, Value: "QUJD".repeat(1000) }) })}`],
    ["quotes and backslashes", 'say "\\n" and \\\\ "'],
    ["control characters", "line\nnext\ttab\u0001\u001f"],
    ["two- and three-byte characters", "Größe 25 °C, 温度"],
    ["a surrogate pair", "gauge \u{1F321} rising"],
    ["a lone surrogate", "broken \ud800 pair"],
    ["line and paragraph separators", "a\u2028b\u2029c"],
    ["DEL", "x\u007fy"],
  ];

  it.each(messages)("of %s is that of its envelope as posted", (_case, message) => {
    const envelope = JSON.stringify({ channel: "xqWindow", message });
    expect(windowEnvelopeLength(message)).toBe(utf8(envelope));
    expect(utf8JsonLength(envelope)).toBe(utf8(envelope));
  });
});
