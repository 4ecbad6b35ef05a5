import { describe, expect, it } from "vitest";

import {
  carryNumberTexts,
  copyNumberTexts,
  deepCopyWithNumberTexts,
  hasNumberText,
  longNumberRun,
  numberText,
  numberTextsSymbol,
  parseBridgeMessageJson,
  parseBridgeMessageJsonInSlices,
  parseValueJson,
  parseValueJsonInSlices,
  removeNumberText,
  setNumberText,
  takeReadValue,
  valueJsonTransport,
} from "../value-json-transport";

type Json = Record<string, unknown> & unknown[];

describe("parse and write back", () => {
  it.each([
    ["a 64-bit unsigned integer", '{"v":18446744073709551615}'],
    ["the first integer a double cannot hold", '[9007199254740993]'],
    ["a negative 64-bit integer", '{"v":-9223372036854775808}'],
    ["a decimal with trailing zeros", '{"v":1.500}'],
    ["a long decimal", '{"v":0.1000000000000000055511151231257827}'],
    ["negative zero", '{"v":-0}'],
    ["negative zero as decimal", '{"v":-0.0}'],
    ["exponents", '[1E+2,1e-7,2.50e10,-0e0]'],
    ["a number too large for a double", '{"v":1e400}'],
    ["nested objects and arrays", '{"a":[{"b":[1.0,[2.00]]},{"c":{"d":3.000}}],"e":-10.10}'],
    ["strings with escapes beside numbers", '{"s\\"1":"a\\\\\\"],}{:","n":1.0,"t":"\\n1.5","m":[",]",2.0]}'],
    ["literals beside numbers", '[true,1.0,false,null,2.0]'],
    ["an empty object and array", '{"a":{},"b":[],"c":1.0}'],
  ])("keeps the digits of %s", (_, text) => {
    expect(valueJsonTransport(parseValueJson(text))).toBe(text);
  });

  it("reads white space around numbers without taking it into the digits", () => {
    const value = parseValueJson(' { "a" :\t1.50 ,\n "b" : [ 2.0\r\n, 3e0 ] } ') as Json;
    expect(numberText(value, "a")).toBe("1.50");
    expect(numberText(value.b as Json, 0)).toBe("2.0");
    expect(numberText(value.b as Json, "1")).toBe("3e0");
    expect(valueJsonTransport(value)).toBe('{"a":1.50,"b":[2.0,3e0]}');
  });

  it("gives a member written 9007199254740993 its double and its digits, until it is changed", () => {
    const value = parseValueJson('{"v":9007199254740993,"w":1}') as { v: number };
    expect(value.v).toBe(9007199254740992);
    expect(numberText(value, "v")).toBe("9007199254740993");
    expect(valueJsonTransport(value)).toBe('{"v":9007199254740993,"w":1}');
    value.v = 5;
    expect(numberText(value, "v")).toBeUndefined();
    expect(valueJsonTransport(value)).toBe('{"v":5,"w":1}');
  });

  it("keeps the texts hidden from enumeration and plain JSON", () => {
    const value = parseValueJson('{"v":1.0}') as object;
    expect(Object.keys(value)).toEqual(["v"]);
    expect({ ...value }).toEqual({ v: 1 });
    expect(JSON.stringify(value)).toBe('{"v":1}');
    expect(Object.getOwnPropertyDescriptor(value, numberTextsSymbol)).toMatchObject({ enumerable: false, configurable: true });
    expect(Object.getOwnPropertySymbols(parseValueJson('{"s":"1.0"}') as object)).toEqual([]);
  });

  it("records the digits of the last occurrence of a duplicate key", () => {
    expect(valueJsonTransport(parseValueJson('{"a":1.0,"a":2.00}'))).toBe('{"a":2.00}');
    expect(valueJsonTransport(parseValueJson('{"a":[1.0,5.0],"a":[3.0]}'))).toBe('{"a":[3.0]}');
    expect(valueJsonTransport(parseValueJson('{"a":{"b":1.0},"a":{"b":{"c":2.0}}}'))).toBe('{"a":{"b":{"c":2.0}}}');
  });

  it("keeps a member named __proto__ an ordinary member", () => {
    const value = parseValueJson('{"__proto__":1.0}') as object;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(numberText(value, "__proto__")).toBe("1.0");
    const copy = deepCopyWithNumberTexts(value);
    expect(Object.getPrototypeOf(copy)).toBe(Object.prototype);
    expect(valueJsonTransport(copy)).toBe('{"__proto__":1.0}');
  });

  it("fails past 512 levels of nesting", () => {
    expect(() => parseValueJson("[".repeat(512) + "]".repeat(512))).not.toThrow();
    expect(() => parseValueJson("[".repeat(513) + "]".repeat(513))).toThrow("Value exceeds the JSON nesting limit");
    expect(() => parseValueJson('{"a":'.repeat(513) + "1" + "}".repeat(513))).toThrow("Value exceeds the JSON nesting limit");
  });

  it("keeps every number's digits in generated documents with scattered white space", () => {
    // A small seeded generator: each document is written twice, once with random white space
    // (what is parsed) and once compact (what must come back).
    let seed = 12345;
    const random = (limit: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % limit;
    };
    const pick = <T,>(items: readonly T[]) => items[random(items.length)]!;
    const numbers = ["0", "-0", "7", "-12.50", "1.0e+3", "9007199254740993", "18446744073709551615", "3E-7", "-0.000"];
    const texts = ["", "a\"b", "],}", "\\", "1.5", "\u00e9\n"];
    const space = () => pick(["", " ", "\n", "\t ", "\r\n"]);
    const generate = (depth: number): [string, string] => {
      // Texts are kept per container member, so every document is a container.
      const kind = depth === 0 ? 3 + random(2) : depth > 4 ? random(3) : random(5);
      if (kind === 0) {
        const number = pick(numbers);
        return [number, number];
      }
      if (kind === 1) {
        const text = JSON.stringify(JSON.parse('"' + pick(texts) + '"'));
        return [text, text];
      }
      if (kind === 2) {
        const literal = pick(["true", "false", "null"]);
        return [literal, literal];
      }
      const members = Array.from({ length: random(4) }, (_, index) => {
        const [spaced, compact] = generate(depth + 1);
        if (kind === 3) return [space() + spaced + space(), compact];
        const key = JSON.stringify(pick(texts) + index);
        return [space() + key + space() + ":" + space() + spaced + space(), key + ":" + compact];
      });
      const [open, close] = kind === 3 ? ["[", "]"] : ["{", "}"];
      return [
        open + members.map(([spaced]) => spaced).join(",") + space() + close,
        open + members.map(([, compact]) => compact).join(",") + close,
      ];
    };
    for (let index = 0; index < 300; index += 1) {
      const [spaced, compact] = generate(0);
      expect(valueJsonTransport(parseValueJson(space() + spaced + space())), spaced).toBe(compact);
    }
  });

  it("rejects text that is not JSON", () => {
    expect(() => parseValueJson("{1:2}")).toThrow(SyntaxError);
  });
});

// An array as it was read keeps its digits as places in the text; copies share them, and
// whatever one copy changes leaves the others and the rest of its own elements alone.
describe("the digits of a large array", () => {
  it("follow each element of every copy until it holds another number", () => {
    const value = parseValueJson("[0.250,1.0,-0,2,9007199254740993]") as number[];
    const edited = copyNumberTexts(value, [...value]);
    edited[1] = 1.5;
    edited[2] = 0;
    expect(valueJsonTransport(edited)).toBe("[0.250,1.5,0,2,9007199254740993]");
    expect(valueJsonTransport(value)).toBe("[0.250,1.0,-0,2,9007199254740993]");
    expect(valueJsonTransport(deepCopyWithNumberTexts(edited))).toBe("[0.250,1.5,0,2,9007199254740993]");
    // Nothing past the end, and nothing for an element that held no number.
    expect(numberText([...value, 3], 5)).toBeUndefined();
    expect(numberText(copyNumberTexts(value, ["0.250", ...value.slice(1)]), 0)).toBeUndefined();
    // Whether an element has digits is told as numberText tells it.
    const record = { v: 1 };
    setNumberText(record, "v", "1.0");
    const cases: [object, string | number][] = [[edited, 0], [edited, 1], [edited, 2], [edited, 7], [value, 2], [record, "v"], [{ v: 1 }, "v"]];
    for (const [container, key] of cases) expect(hasNumberText(container, key)).toBe(numberText(container, key) !== undefined);
  });

  it("take an entry set over them, and lose only the one removed", () => {
    const value = parseValueJson("[1.0,2.0,3.0]") as number[];
    setNumberText(value, 1, "2.00");
    const copy = copyNumberTexts(value, [...value]);
    removeNumberText(value, 0);
    expect(valueJsonTransport(value)).toBe("[1,2.00,3.0]");
    expect(valueJsonTransport(copy)).toBe("[1.0,2.00,3.0]");
    expect(valueJsonTransport(copyNumberTexts(copy, { ...copy }))).toBe('{"0":1.0,"1":2.00,"2":3.0}');
    removeNumberText(value, 1);
    removeNumberText(value, 2);
    expect(Object.getOwnPropertySymbols(value)).toEqual([]);
  });

  it("are found in any order, and an element changed before they are asked for is changed", () => {
    const value = parseValueJson(' [ 1.0 ,\n-0, 2.50e1\t,3 ] ') as number[];
    expect([3, 0, 2, 1].map((index) => numberText(value, index))).toEqual(["3", "1.0", "2.50e1", "-0"]);
    const edited = parseValueJson('{"a":[1.0,2.0,3.0],"b":[4.0]}') as { a: number[]; b: number[] };
    edited.a[0] = 5;
    edited.b[0] = 4;
    expect(numberText(edited.a, 0)).toBeUndefined();
    expect(valueJsonTransport(edited)).toBe('{"a":[5,2.0,3.0],"b":[4.0]}');
  });

  it("keep the digits of a million numbers", () => {
    const text = "[" + Array.from({ length: 1000000 }, (_, i) => (i % 4 === 0 ? `${i / 4}.0` : String(i / 4))).join(",") + "]";
    const value = parseValueJson(text) as number[];
    expect(numberText(value, 4)).toBe("1.0");
    expect(numberText(value, 999999)).toBe("249999.75");
    expect(valueJsonTransport(value)).toBe(text);
  });
});

describe("a large value parsed in slices", () => {
  const numbers = (count: number, of: (index: number) => string = (index) => String(index / 4)) =>
    Array.from({ length: count }, (_, index) => of(index)).join(",");
  // Slices of 16 characters: every case below is cut several times.
  const sliced = async (text: string) => {
    let pauses = 0;
    const value = await parseValueJsonInSlices(text, async () => void (pauses += 1), 16);
    return { value, pauses };
  };

  it.each([
    ["a variant's array", `{"UaType":11,"Value":[${numbers(40)}]}`],
    ["the array alone", ` [${numbers(40)}] `],
    ["digits a double does not keep", `{"Value":[${numbers(30, (index) => (index % 2 ? "9007199254740993" : "1.500e+2"))}],"x":-0.0}`],
    ["white space around elements and commas", `{"Value":[ ${numbers(30, (index) => `\n${index}.0 `)} ]}`],
    ["null among the numbers", `{"Value":[${numbers(30, (index) => (index === 17 ? "null" : String(index)))}]}`],
    ["an array of arrays", `{"Value":[[${numbers(30)}],[1.0,2.0]]}`],
    ["a string with brackets before the array", `{"Name":"[${numbers(30)}] \\\"[","Value":[${numbers(30)}]}`],
    ["a key with an escape before it", `{"a\\"b":[1],"__proto__":[${numbers(30)}]}`],
    ["a short array before the long one", `{"Dimensions":[5,6],"Value":[${numbers(30)}]}`],
    ["a repeated key that then holds an empty array", `{"Value":[${numbers(30)}],"Value":[]}`],
  ])("gives %s as parseValueJson does, digits and all", async (_, text) => {
    const { value, pauses } = await sliced(text);
    expect(value).toEqual(parseValueJson(text));
    expect(valueJsonTransport(value)).toBe(valueJsonTransport(parseValueJson(text)));
    expect(pauses).toBeGreaterThan(2);
  });

  it("puts the array in place of an own __proto__ member, not the prototype", async () => {
    const { value } = await sliced(`{"__proto__":[${numbers(30)}]}`);
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value as object)).toEqual(["__proto__"]);
  });

  it.each([
    ["a trailing comma", `{"Value":[${numbers(30)},]}`],
    ["an empty element", `{"Value":[${numbers(10)},,${numbers(10)}]}`],
    ["a long run of white space as an element", `{"Value":[${numbers(10)},${" ".repeat(40)},${numbers(10)}]}`],
    ["a bad number", `{"Value":[${numbers(20)},1.2.3,${numbers(10)}]}`],
    ["bad text after the array", `{"Value":[${numbers(30)}],}`],
    ["an unclosed object", `{"Value":[${numbers(30)}]`],
  ])("refuses %s as JSON.parse does", async (_, text) => {
    expect(() => JSON.parse(text)).toThrow();
    await expect(sliced(text)).rejects.toThrow();
  });

  it.each([
    ["no array", '{"Value":"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]"}', undefined],
    ["an array inside a string only", `{"Name":"[${numbers(30)}]"}`, undefined],
    ["an array of strings", `{"Value":["${numbers(30)}"]}`, undefined],
    ["an array of objects", `{"Value":[1,{"a":1},${numbers(30)}]}`, undefined],
    ["a short array of numbers", '{"Value":[1,2,3]}', undefined],
    ["a long array of numbers", `{"V":[${numbers(30)}]}`, 5],
  ])("finds the long array of numbers in %s", (_, text, open) => {
    const run = longNumberRun(text, 16);
    expect(run?.open).toBe(open);
    if (run) expect(text[run.close]).toBe("]");
  });

  it("passes over short arrays of numbers, with no quote after them, to the long one", () => {
    const text = `{"Value":[${"[1,2],".repeat(2000)}[${numbers(30)}]]}`;
    const run = longNumberRun(text, 16);
    expect(run && text.slice(run.open, run.close + 1)).toBe(`[${numbers(30)}]`);
  });

  it("parses a value with no long array whole, after one pause", async () => {
    const { value, pauses } = await sliced('{"Value":[1.0,2.0]}');
    expect(valueJsonTransport(value)).toBe('{"Value":[1.0,2.0]}');
    expect(pauses).toBe(1);
  });
});

describe("a long string parsed in slices", () => {
  // Slices of 16 characters, as for the arrays above.
  const sliced = async (text: string) => {
    let pauses = 0;
    const value = await parseValueJsonInSlices(text, async () => void (pauses += 1), 16, 16);
    return { value, pauses };
  };
  const quoted = (content: string) => `{"UaType":12,"Value":"${content}"}`;

  // Each escape put at every offset across the first cuts: a cut never splits it.
  it.each([
    ["a newline", "\\n"],
    ["a backslash", "\\\\"],
    ["a quote", '\\"'],
    ["a run of backslashes and a quote", '\\\\\\\\\\"'],
    ["a solidus", "\\/"],
    ["a four-digit escape", "\\u00e9"],
    ["a surrogate pair's escapes", "\\uD83D\\uDE00"],
    ["a surrogate pair's escapes in lower case", "\\ud83d\\ude00"],
    ["a lone high surrogate's escape before another escape", "\\uD83D\\u0041"],
    ["a surrogate pair as it stands", "😀"],
    ["a backslash before a u", "\\\\u0041"],
  ])("gives %s at every cut position as JSON.parse does", async (_, escape) => {
    for (let offset = 0; offset < 24; offset += 1) {
      const text = quoted("a".repeat(offset) + escape + "b".repeat(20) + escape + "c".repeat(offset));
      const { value, pauses } = await sliced(text);
      expect(value, `at ${offset}`).toEqual(JSON.parse(text));
      expect(pauses).toBeGreaterThan(2);
    }
  });

  it.each([
    ["the string alone", ` "${"line 0000001\\n".repeat(6)}" `],
    ["a string in an array", `[1.50,"${"ab\\tc".repeat(10)}",2.0]`],
    ["a string beside numbers", `{"Before":1.50,"Value":"${"x".repeat(50)}","After":[1.0e3,-0.0]}`],
    ["a short string and an escaped key before it", `{"a\\"b":"short","Value":"${"y".repeat(50)}"}`],
    ["a long key before a long string", `{"${"k".repeat(40)}":1.0,"Value":"${"z".repeat(50)}"}`],
    ["a repeated key that then holds an empty string", `{"Value":"${"x".repeat(50)}","Value":""}`],
    ["a repeated key that holds the long string last", `{"Value":"","Value":"${"x".repeat(50)}"}`],
    ["a __proto__ member", `{"__proto__":"${"p".repeat(50)}"}`],
  ])("gives %s as parseValueJson does, digits and all", async (_, text) => {
    const { value, pauses } = await sliced(text);
    expect(value).toEqual(parseValueJson(text));
    expect(valueJsonTransport(value)).toBe(valueJsonTransport(parseValueJson(text)));
    expect(pauses).toBeGreaterThan(2);
  });

  it("keeps an own __proto__ member an ordinary member", async () => {
    const { value } = await sliced(`{"__proto__":"${"p".repeat(50)}"}`);
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value as object)).toEqual(["__proto__"]);
  });

  it.each([
    ["an unknown escape", quoted("a".repeat(30) + "\\x" + "b".repeat(30))],
    ["a four-digit escape with a letter that is no digit", quoted("a".repeat(14) + "\\u12G4" + "b".repeat(30))],
    ["a four-digit escape cut short at the end", quoted("a".repeat(30) + "\\u12")],
    ["a raw control character", quoted("a".repeat(30) + "\u0001" + "b".repeat(30))],
    ["a raw newline", quoted("a".repeat(30) + "\n" + "b".repeat(30))],
    ["a backslash before the closing quote", quoted("a".repeat(30) + "\\")],
    ["bad text after the string", `{"Value":"${"x".repeat(40)}",}`],
    ["an unclosed object", `{"Value":"${"x".repeat(40)}"`],
    ["a string where a key belongs", `{"Value":"${"x".repeat(40)}" "y"}`],
  ])("refuses %s as JSON.parse does", async (_, text) => {
    expect(() => JSON.parse(text)).toThrow();
    await expect(sliced(text)).rejects.toThrow();
  });

  // A stretch without a backslash longer than a slice is taken as it stands: what JSON refuses
  // in it is found wherever it lies, and what JSON allows raw is kept.
  it.each([
    ["a NUL first", "\u0000" + "a".repeat(60)],
    ["a unit separator at a slice's end", "a".repeat(15) + "\u001f" + "a".repeat(45)],
    ["a tab at a slice's start", "a".repeat(16) + "\t" + "a".repeat(44)],
    ["a newline last", "a".repeat(60) + "\n"],
    ["a carriage return after an escape", "\\n" + "a".repeat(40) + "\r" + "a".repeat(20)],
  ])("refuses a long plain stretch with %s as JSON.parse does", async (_, content) => {
    const text = quoted(content);
    expect(() => JSON.parse(text)).toThrow();
    await expect(sliced(text)).rejects.toThrow();
  });

  it.each([
    ["delete", "\u007f"],
    ["a line separator", "\u2028"],
    ["a lone low surrogate", "\udc00"],
    ["a lone high surrogate before an escape", "\ud83d\\u0041"],
    ["a letter outside Latin-1", "\u0416"],
  ])("keeps %s in a long plain stretch as JSON.parse does", async (_, character) => {
    const text = quoted("a".repeat(30) + character + "b".repeat(30) + "\\t" + "c".repeat(40));
    const { value, pauses } = await sliced(text);
    expect(value).toEqual(JSON.parse(text));
    expect(pauses).toBeGreaterThan(3);
  });

  it.each([
    ["an empty string", '{"Value":""}', 1],
    ["a string shorter than a slice", '{"Value":"short"}', 1],
    ["a long key and nothing else long", `{"${"k".repeat(40)}":"v"}`, 1],
  ])("parses %s whole", async (_, text, wanted) => {
    const { value, pauses } = await sliced(text);
    expect(value).toEqual(JSON.parse(text));
    expect(pauses).toBe(wanted);
  });

  it("gives a string of nine million characters as JSON.parse does, in slices of the default size", async () => {
    const text = quoted("line 0000001\\n\\u00e9\\\\".repeat(400000));
    let pauses = 0;
    const value = await parseValueJsonInSlices(text, async () => void (pauses += 1));
    expect(value).toEqual(JSON.parse(text));
    expect(pauses).toBeGreaterThan(2);
  });
});

describe("bridge messages", () => {
  it("reads a long message in steps as it reads it whole: a typed read's value JSON, a notification", async () => {
    const valueJson = JSON.stringify({ UaType: 12, Value: "line 0000001\n".repeat(400000) });
    const messages = [
      JSON.stringify({ kind: "result", payload: { handle: 5, result: { valueJson, schemas: [], count: 1.0 } } }).replace('"count":1', '"count":1.50'),
      '{"kind":"notification","payload":[{"type":"dataChange","monitoredItem":4294967297,"value":{"UaType":11,"Value":1.0}}]}',
      '{"kind":"resultPart","payload":{"handle":7,"references":[{"nodeClass":1}]}}',
    ];
    for (const text of messages) {
      let pauses = 0;
      const message = await parseBridgeMessageJsonInSlices(text, async () => void (pauses += 1));
      expect(message).toEqual(parseBridgeMessageJson(text));
      expect(valueJsonTransport(message)).toBe(valueJsonTransport(parseBridgeMessageJson(text)));
      expect(pauses).toBeGreaterThan(0);
    }
  });

  it("keeps the digits below a notification's items, whatever their strings hold", () => {
    const value = '{"Value":{"UaType":8,"Value":9007199254740993},"Status":2147483648,"SourceTimestamp":"2026-01-01T00:00:00.100Z"}';
    const fields = '[{"UaType":11,"Value":1.0},"a\\\"1.5",{"UaType":3,"Value":-0}]';
    const text =
      '{"kind":"notification","payload":[{"type":"dataChange","monitoredItem":4294967297,"value":' + value +
      '},{"type":"event","monitoredItem":12,"fields":' + fields + ',"fieldNames":["/Message"]}]}';
    const message = parseBridgeMessageJson(text) as { payload: Json[] };
    expect(message).toEqual(JSON.parse(text));
    expect(valueJsonTransport(message.payload[0].value)).toBe(value);
    expect(valueJsonTransport(message.payload[1].fields)).toBe(fields);
    expect(message.payload[0].monitoredItem).toBe(4294967297);
  });

  it("records the digits of the data changes the native side marks, and only theirs", () => {
    const marked = String.raw`{"Value":{"UaType":11,"Value":1.0},"SourceTimestamp":"x\",\"value\":"}`;
    const plain = '{"Value":{"UaType":11,"Value":2.5}}';
    const text =
      '{"kind":"notification","payload":[{"type":"dataChange","monitoredItem":7,"value":' + plain +
      '},{"type":"dataChange","monitoredItem":8,"value":' + marked + ',"numberTexts":true}]}';
    const message = parseBridgeMessageJson(text) as { payload: Json[] };
    expect(message).toEqual(JSON.parse(text));
    expect(valueJsonTransport(message.payload[1].value)).toBe(marked);
    expect(numberText((message.payload[0].value as { Value: object }).Value, "Value")).toBeUndefined();
    expect(valueJsonTransport(message.payload[0].value)).toBe(plain);
  });

  // A typed read's answer whose value is a long array: its numbers are read once, with the
  // message, and the value is handed to the first who takes it.
  const numbers = (count: number) => "1.50" + ",0.25".repeat(count) + ",-0,9007199254740993,1e400,2.0E-3";
  const answerText = (valueJson: string, more = "") =>
    JSON.stringify({ kind: "result", payload: { handle: 5, serviceResult: 0, result: { valueJson, schemas: [], dataTypeId: "i=11" } } }).replace(
      '"schemas":[]',
      '"schemas":[]' + more,
    );
  const resultOf = (message: unknown) => (message as { payload: { result: { valueJson: string } } }).payload.result;

  it("reads a typed read's long array of numbers with its answer, digits and all, for one taker", async () => {
    const valueJson = `{"UaType":11,"Value":[${numbers(300000)}],"Dimensions":[2]}`;
    const text = answerText(valueJson, ',"count":1.0');
    let pauses = 0;
    const message = await parseBridgeMessageJsonInSlices(text, async () => void (pauses += 1));
    expect(message).toEqual(JSON.parse(text));
    expect(valueJsonTransport(message)).toBe(text);
    expect(pauses).toBeGreaterThan(2);
    const result = resultOf(message);
    expect(result.valueJson).toBe(valueJson);
    const value = takeReadValue(result) as { Value: number[] };
    expect(value).toEqual(JSON.parse(valueJson));
    expect(valueJsonTransport(value)).toBe(valueJson);
    expect(numberText(value.Value, 300004)).toBe("2.0E-3");
    // The value is its taker's: an edit of it is no one else's, and the next one parses the text.
    expect(takeReadValue(result)).toBeUndefined();
    value.Value[0] = 7;
    expect(valueJsonTransport(value).startsWith('{"UaType":11,"Value":[7,0.25')).toBe(true);
    expect(Object.keys(result)).toEqual(["valueJson", "schemas", "count", "dataTypeId"]);
  });

  it.each([
    ["a string of the value that looks like numbers", `{"UaType":12,"Value":"[${numbers(300000)}]"}`],
    ["an array of numbers ahead of the long one", `{"UaType":11,"Dimensions":[2,1],"Value":[${numbers(300000)}]}`],
    ["an array that holds more than numbers", `{"UaType":24,"Value":[${numbers(300000)},"x"]}`],
    ["a value's text that is no JSON", `{"UaType":11,"Value":[${numbers(300000)}]`],
    ["numbers that are not JSON's", `{"UaType":11,"Value":[${numbers(300000)},+1]}`],
  ])("reads an answer as any other when its value is not one long array of numbers: %s", async (_name, valueJson) => {
    const text = answerText(valueJson);
    const message = await parseBridgeMessageJsonInSlices(text, async () => undefined);
    expect(message).toEqual(JSON.parse(text));
    expect(resultOf(message).valueJson).toBe(valueJson);
    expect(takeReadValue(resultOf(message))).toBeUndefined();
  });

  it("refuses an answer whose value's text holds a line break or a tab unescaped, as a whole read would", async () => {
    const text = answerText(`{"UaType":11,"Value":[${numbers(300000)}]}`);
    for (const character of ["\n", "\t"]) {
      const broken = text.replace(",0.25,", "," + character + "0.25,");
      expect(() => JSON.parse(broken)).toThrow();
      await expect(parseBridgeMessageJsonInSlices(broken, async () => undefined)).rejects.toThrow();
    }
  });

  it("reads any other message as a value", () => {
    const text = '{"kind":"result","payload":{"handle":3,"result":{"v":1.50}}}';
    expect(valueJsonTransport(parseBridgeMessageJson(text))).toBe(text);
  });
});

describe("number text rules", () => {
  it("tells negative zero from zero when reading a text", () => {
    const value = parseValueJson('{"z":-0}') as { z: number };
    value.z = 0;
    expect(numberText(value, "z")).toBeUndefined();
    expect(valueJsonTransport(value)).toBe('{"z":0}');
  });

  it.each<[string, unknown, string]>([
    ["text with a plus sign", 1, "+1"],
    ["a leading zero", 1, "01"],
    ["a bare fraction", 0.5, ".5"],
    ["a hexadecimal text", 255, "0xFF"],
    ["white space", 1, " 1"],
    ["digits of another number", 1, "2"],
    ["zero digits for negative zero", -0, "0"],
    ["a member that holds a text", "1", "1"],
  ])("refuses to set %s", (_, member, text) => {
    expect(() => setNumberText({ v: member }, "v", text)).toThrow("Numeric text does not match its value");
  });

  it("sets, reads and removes a text", () => {
    const value = { v: 9007199254740992, w: 1 };
    setNumberText(value, "v", "9007199254740993");
    setNumberText(value, "w", "1.0e0");
    expect(valueJsonTransport(value)).toBe('{"v":9007199254740993,"w":1.0e0}');
    removeNumberText(value, "v");
    expect(numberText(value, "v")).toBeUndefined();
    removeNumberText(value, "w");
    expect(Object.getOwnPropertySymbols(value)).toEqual([]);
  });

  it("copies one level's texts to another object", () => {
    const source = parseValueJson('{"a":1.0,"b":2.0}') as object;
    const target = copyNumberTexts(source, { ...source, b: 3 });
    expect(valueJsonTransport(target)).toBe('{"a":1.0,"b":3}');
    // The copy is the target's own: changing the source's texts leaves it alone.
    removeNumberText(source, "a");
    expect(numberText(target, "a")).toBe("1.0");
  });

  it("copies an array's texts so that either array changes alone", () => {
    const source = parseValueJson("[1.0,2.0,3.0]") as number[];
    const target = copyNumberTexts(source, [...source]);
    setNumberText(target, 1, "2.000");
    removeNumberText(source, "2");
    expect(valueJsonTransport(source)).toBe("[1.0,2.0,3]");
    expect(valueJsonTransport(target)).toBe("[1.0,2.000,3.0]");
    // Texts follow the index, so an object built from the elements keeps them too.
    expect(valueJsonTransport(copyNumberTexts(target, { ...target }))).toBe('{"0":1.0,"1":2.000,"2":3.0}');
    expect(() => setNumberText(source, "length", "3")).toThrow("Numeric text does not match its value");
    removeNumberText(source, 0);
    removeNumberText(source, 1);
    expect(Object.getOwnPropertySymbols(source)).toEqual([]);
  });

  it("deep-copies every level's texts", () => {
    const value = parseValueJson('{"a":[1.0,{"b":2.00}],"c":{"d":[3.000]}}');
    const copy = deepCopyWithNumberTexts(value) as { a: [number, { b: number }] };
    expect(copy).not.toBe(value);
    expect(copy.a[1]).not.toBe((value as typeof copy).a[1]);
    expect(valueJsonTransport(copy)).toBe('{"a":[1.0,{"b":2.00}],"c":{"d":[3.000]}}');
  });

  it("carries texts of unchanged numbers to a rebuilt value, at every level", () => {
    const previous = parseValueJson('{"a":1.0,"b":2.0,"n":{"c":[3.0,4.0]},"k":5.0}');
    const next = { a: 1, b: 7, n: { c: [3, 8] }, k: 5 };
    setNumberText(next, "k", "5.00");
    carryNumberTexts(previous, next);
    expect(valueJsonTransport(next)).toBe('{"a":1.0,"b":7,"n":{"c":[3.0,8]},"k":5.00}');
  });
});

describe("valueJsonTransport", () => {
  it.each<[string, unknown, number, string]>([
    ["an undefined member left out", { a: undefined, b: 1 }, 0, '{"b":1}'],
    ["an undefined element written as null", [undefined, 1], 0, "[null,1]"],
    ["negative zero", -0, 0, "-0"],
    ["negative zero inside", { v: [-0] }, 0, '{"v":[-0]}'],
    ["keys as JSON strings", { 'a"b\n': 1 }, 0, '{"a\\"b\\n":1}'],
    ["a string with escapes", 'x"\\\u0001', 0, '"x\\"\\\\\\u0001"'],
    ["an empty array with indent", [], 2, "[]"],
    ["an empty object with indent", {}, 2, "{}"],
    ["nested values with indent 2", { a: [1, {}], b: { c: null } }, 2, '{\n  "a": [\n    1,\n    {}\n  ],\n  "b": {\n    "c": null\n  }\n}'],
    ["an indent above 10 clamped", [1], 40, "[\n          1\n]"],
    ["a negative indent clamped", [1, 2], -3, "[1,2]"],
    ["a non-finite number as standard JSON", [Number.NaN], 0, "[null]"],
    ["a date as standard JSON", { at: new Date(0) }, 0, '{"at":"1970-01-01T00:00:00.000Z"}'],
  ])("writes %s", (_, value, indent, text) => {
    expect(valueJsonTransport(value, indent)).toBe(text);
  });

  it("indents a value written at a deeper level by that level", () => {
    expect(valueJsonTransport([1], 2, 1)).toBe("[\n    1\n  ]");
  });

  it("writes kept digits inside indented output", () => {
    expect(valueJsonTransport(parseValueJson('{"v":[1.50]}'), 1)).toBe('{\n "v": [\n  1.50\n ]\n}');
  });
});
