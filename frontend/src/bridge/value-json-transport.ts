// Value JSON transport: JSON reading and writing that keeps the exact digit text of numbers.
//
// OPC UA values carry 64-bit integers and decimals that a double cannot hold, so a value read
// from the native side remembers, per container, the digits each number member was written
// with. Writing the value back uses those digits as long as the member still holds the number
// they were recorded for; an edited member silently falls back to the double's own text.
//
//   const value = parseValueJson('{"v":9007199254740993}') as { v: number };
//   value.v;                      // 9007199254740992
//   numberText(value, "v");       // "9007199254740993"
//   valueJsonTransport(value);    // '{"v":9007199254740993}'
//
// The texts live in a hidden (non-enumerable) map under a registry symbol, so spreading or
// `JSON.stringify` ignores them; use `deepCopyWithNumberTexts`, `copyNumberTexts` and
// `carryNumberTexts` where a derived value should keep them.

export interface NumberText {
  /** The number the member held when the text was recorded. */
  readonly value: number;
  /** The number's digits as written. */
  readonly text: string;
}

export const numberTextsSymbol: unique symbol = Symbol.for("xq.native-number-texts");

export const maximumValueJsonDepth = 512;

type Container = object;

// The digits of an array's numbers as the text they were read from holds them: the number each
// element held then (NaN where it held none) and where its digits stand in that text. Typed
// arrays, shared by every copy of the array and never written: a million numbers cost no
// object each, and the digits are cut from the text only when someone asks for them.
interface ReadDigits {
  readonly values: Float64Array;
  /** The digits of the number read at `index`. */
  digits(index: number): string;
}

class PlacedDigits implements ReadDigits {
  constructor(
    private readonly text: string,
    readonly values: Float64Array,
    readonly starts: Uint32Array,
    readonly ends: Uint32Array,
  ) {}

  digits(index: number): string {
    return this.text.slice(this.starts[index], this.ends[index]);
  }
}

// The digits of an array that held numbers only, found in its text as far as they are asked
// for: the value editor of a million numbers shows its first page without walking the rest.
// The numbers themselves are taken at once, so that an element edited meanwhile no longer
// counts as read.
class NumberArrayDigits implements ReadDigits {
  readonly values: Float64Array;
  private starts?: Uint32Array;
  private ends?: Uint32Array;
  private placed = 0;
  private position: number;

  constructor(
    private readonly text: string,
    open: number,
    numbers: readonly number[],
  ) {
    // Element by element: the engine's Float64Array.from walks a parsed array through its
    // iterator, ten times slower for a million numbers.
    const values = new Float64Array(numbers.length);
    for (let index = 0; index < numbers.length; index += 1) values[index] = numbers[index];
    this.values = values;
    this.position = open + 1;
  }

  digits(index: number): string {
    const starts = (this.starts ??= new Uint32Array(this.values.length));
    const ends = (this.ends ??= new Uint32Array(this.values.length));
    const text = this.text;
    let position = this.position;
    for (; this.placed <= index; this.placed += 1) {
      let code = text.charCodeAt(position);
      while (isWhiteSpace(code) || code === Char.Comma) code = text.charCodeAt(++position);
      starts[this.placed] = position;
      while (position < text.length && !isNumberEnd(code)) code = text.charCodeAt(++position);
      ends[this.placed] = position;
    }
    this.position = position;
    return text.slice(starts[index], ends[index]);
  }
}

// An array's texts are kept by index in a plain array, so that copying the texts of a large
// array (every edit of an element does) is one slice, not a map rebuilt key by key; the texts
// of an array as it was read are its `read` digits, below any entry set since.
class IndexedTexts {
  constructor(
    readonly entries: (NumberText | undefined)[] = [],
    public count = 0,
    public read?: ReadDigits,
    public readCount = 0,
  ) {}

  /** Whether the element at `index` still holds the number read there. */
  holdsRead(index: number, member: unknown): boolean {
    const read = this.read;
    if (!read || index >= read.values.length || typeof member !== "number" || Number.isNaN(member)) return false;
    return Object.is(read.values[index], member);
  }

  /** The digits of the number read at `index`, when it still is `member`. */
  readText(index: number, member: unknown): string | undefined {
    const read = this.read;
    return read && this.holdsRead(index, member) ? read.digits(index) : undefined;
  }

  entry(index: number): NumberText | undefined {
    const explicit = this.entries[index];
    if (explicit !== undefined || !this.read || index >= this.read.values.length) return explicit;
    const value = this.read.values[index];
    return Number.isNaN(value) ? undefined : { value, text: this.read.digits(index) };
  }

  /** Gives every number read an entry of its own, so that one of them can be removed. */
  materialise(): void {
    if (!this.read) return;
    const length = this.read.values.length;
    for (let index = 0; index < length; index += 1) {
      if (this.entries[index] !== undefined) continue;
      const entry = this.entry(index);
      if (entry === undefined) continue;
      this.entries[index] = entry;
      this.count += 1;
    }
    this.read = undefined;
    this.readCount = 0;
  }
}

type NumberTextTable = Map<string, NumberText> | IndexedTexts;

const jsonNumberGrammar = /^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$/;

function isContainer(value: unknown): value is Container {
  return typeof value === "object" && value !== null;
}

function textsOf(container: Container): NumberTextTable | undefined {
  const table = (container as { [numberTextsSymbol]?: unknown })[numberTextsSymbol];
  return table instanceof Map || table instanceof IndexedTexts ? (table as NumberTextTable) : undefined;
}

function attachTexts(container: Container, table: NumberTextTable): void {
  Object.defineProperty(container, numberTextsSymbol, {
    value: table,
    enumerable: false,
    configurable: true,
    writable: true,
  });
}

function detachTexts(container: Container): void {
  delete (container as { [numberTextsSymbol]?: unknown })[numberTextsSymbol];
}

// Own members only: a key such as "__proto__" or "toString" must never reach the prototype.
function memberOf(container: Container, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(container, key)
    ? (container as Record<string, unknown>)[key]
    : undefined;
}

/** The element index a key names, when the container is an array and the key an index. */
function indexOf(container: Container, key: string | number): number | undefined {
  if (!Array.isArray(container)) return undefined;
  const index = typeof key === "number" ? key : /^(?:0|[1-9][0-9]{0,9})$/.test(key) ? Number(key) : -1;
  return Number.isSafeInteger(index) && index >= 0 && index < 4294967295 ? index : undefined;
}

function entryOf(container: Container, key: string | number): NumberText | undefined {
  const table = textsOf(container);
  if (!table) return undefined;
  if (table instanceof Map) return table.get(String(key));
  const index = indexOf(container, key);
  return index === undefined ? undefined : table.entry(index);
}

// Only an array's elements have texts; any other key of an array is no value member.
function record(container: Container, key: string | number, value: number, text: string): void {
  const index = indexOf(container, key);
  if (Array.isArray(container) && index === undefined) return;
  let table = textsOf(container);
  if (!table) {
    table = index === undefined ? new Map() : new IndexedTexts();
    attachTexts(container, table);
  }
  if (table instanceof Map) {
    table.set(String(key), { value, text });
  } else if (index !== undefined) {
    if (table.entries[index] === undefined) table.count += 1;
    table.entries[index] = { value, text };
  }
}

function indexedTextsOf(array: unknown[]): IndexedTexts {
  const table = textsOf(array);
  if (table instanceof IndexedTexts) return table;
  const created = new IndexedTexts();
  attachTexts(array, created);
  return created;
}

function keyedTextsOf(container: Container): Map<string, NumberText> {
  const table = textsOf(container);
  if (table instanceof Map) return table;
  const created = new Map<string, NumberText>();
  attachTexts(container, created);
  return created;
}

function tableSize(table: NumberTextTable): number {
  return table instanceof Map ? table.size : table.count + table.readCount;
}

// A copy of a table for another container; between an array and an object it is re-keyed.
function copyTable(table: NumberTextTable, target: Container): NumberTextTable | undefined {
  const indexed = Array.isArray(target);
  if (table instanceof IndexedTexts && indexed) return new IndexedTexts(table.entries.slice(), table.count, table.read, table.readCount);
  if (table instanceof Map && !indexed) return new Map(table);
  const copy: NumberTextTable = indexed ? new IndexedTexts() : new Map();
  const put = (key: string | number, entry: NumberText) => {
    if (copy instanceof Map) copy.set(String(key), entry);
    else {
      const index = indexOf(target, key);
      if (index === undefined) return;
      if (copy.entries[index] === undefined) copy.count += 1;
      copy.entries[index] = entry;
    }
  };
  if (table instanceof Map) for (const [key, entry] of table) put(key, entry);
  else {
    const length = Math.max(table.entries.length, table.read?.values.length ?? 0);
    for (let index = 0; index < length; index += 1) {
      const entry = table.entry(index);
      if (entry) put(index, entry);
    }
  }
  return tableSize(copy) > 0 ? copy : undefined;
}

const enum Char {
  Tab = 9,
  LineFeed = 10,
  CarriageReturn = 13,
  Space = 32,
  Quote = 34,
  Comma = 44,
  Minus = 45,
  Zero = 48,
  Nine = 57,
  Colon = 58,
  OpenBracket = 91,
  Backslash = 92,
  CloseBracket = 93,
  OpenBrace = 123,
  CloseBrace = 125,
}

function isWhiteSpace(code: number): boolean {
  return code === Char.Space || code === Char.Tab || code === Char.LineFeed || code === Char.CarriageReturn;
}

function isNumberEnd(code: number): boolean {
  return isWhiteSpace(code) || code === Char.Comma || code === Char.CloseBracket || code === Char.CloseBrace;
}

/** Whether every element of an array is a number (and there is at least one). */
function holdsNumbersOnly(array: readonly unknown[]): boolean {
  if (array.length === 0) return false;
  for (let index = 0; index < array.length; index += 1) if (typeof array[index] !== "number") return false;
  return true;
}

// Walks text that JSON.parse has already accepted, in step with the parsed value. The text is
// the authority on structure; the parsed value only says where a number now lives. A duplicate
// key is walked once per occurrence against the surviving member, and since the last
// occurrence is walked last, its digits are the ones that stay recorded.
class NumberTextScanner {
  private position = 0;
  /** The object member the value parsed apart was put in. */
  private placedIn?: { readonly container: Container; readonly key: string };

  /**
   * `placed`: an array or a string parsed apart from the rest of the text (see
   * parseValueJsonInSlices), which the rest was parsed with "[]" or "" for; the scanner puts it
   * in that member's place.
   */
  constructor(
    private readonly text: string,
    private readonly placed?: { readonly at: number; readonly value: unknown[] | string },
  ) {}

  /** The member to walk at the current position: the value parsed apart where it belongs. */
  private memberHere(container: Container | undefined, key: string | number, member: unknown): unknown {
    const placed = this.placed;
    if (!placed || placed.at !== this.position || !container) return member;
    const stands = typeof placed.value === "string" ? member === "" : Array.isArray(member) && member.length === 0;
    if (!stands) return member;
    if (Array.isArray(container)) container[key as number] = placed.value;
    else {
      defineMember(container as Record<string, unknown>, key as string, placed.value);
      this.placedIn = { container, key: key as string };
    }
    return placed.value;
  }

  // A key that comes again after the value parsed apart took its place: the later occurrence
  // is the one JSON.parse kept, and it held what the value was parsed apart for.
  private unplaceIfRepeated(key: string): void {
    const placedIn = this.placedIn;
    if (!placedIn || key !== placedIn.key || this.position === this.placed?.at) return;
    defineMember(placedIn.container as Record<string, unknown>, key, typeof this.placed?.value === "string" ? "" : []);
    this.placedIn = undefined;
  }

  /** The key whose text begins at `start` and ends before `end`. */
  private keyText(start: number, end: number): string {
    // JSON.parse accepted the text, so a key without a backslash is its own characters.
    const raw = this.text.slice(start + 1, end - 1);
    return raw.includes("\\") ? (JSON.parse(this.text.slice(start, end)) as string) : raw;
  }

  scan(target: unknown, depth: number): void {
    this.skipWhiteSpace();
    const code = this.text.charCodeAt(this.position);
    if (code === Char.OpenBrace) this.scanObject(target, depth + 1);
    else if (code === Char.OpenBracket) this.scanArray(target, depth + 1);
    else if (code === Char.Quote) this.skipString();
    else this.skipScalar();
  }

  /**
   * Walks the items of a notification envelope as the native side writes it; their own
   * members (type, item id, status) carry no digits anybody reads, only what lies below them.
   */
  scanNotificationItems(items: unknown, start: number): void {
    const list = Array.isArray(items) ? (items as unknown[]) : [];
    this.position = start;
    for (let index = 0; ; ) {
      this.skipWhiteSpace();
      const code = this.text.charCodeAt(this.position);
      if (code === Char.Comma) {
        this.position += 1;
        continue;
      }
      if (code !== Char.OpenBrace) return;
      this.scanObject(list[index], 1, false);
      index += 1;
    }
  }

  /** Records the digits of the value whose text begins at `start`. */
  scanValueAt(value: unknown, start: number): void {
    this.position = start;
    this.scan(value, 1);
  }

  private scanObject(target: unknown, depth: number, recordHere = true): void {
    if (depth > maximumValueJsonDepth) throw new Error("Value exceeds the JSON nesting limit");
    const container = isContainer(target) && !Array.isArray(target) ? target : undefined;
    let table: Map<string, NumberText> | undefined;
    this.position += 1;
    for (;;) {
      this.skipWhiteSpace();
      const code = this.text.charCodeAt(this.position);
      if (code === Char.CloseBrace) {
        this.position += 1;
        return;
      }
      if (code === Char.Comma) {
        this.position += 1;
        continue;
      }
      const keyStart = this.position;
      this.skipString();
      const keyEnd = this.position;
      this.skipWhiteSpace();
      if (this.text.charCodeAt(this.position) === Char.Colon) this.position += 1;
      this.skipWhiteSpace();
      if (container && this.placedIn?.container === container) this.unplaceIfRepeated(this.keyText(keyStart, keyEnd));
      const next = this.text.charCodeAt(this.position);
      // A string, true, false or null member has no digits to record: its key is not needed,
      // unless the string is the one parsed apart.
      if (next === Char.Quote) {
        if (container && this.placed?.at === this.position) {
          const key = this.keyText(keyStart, keyEnd);
          this.memberHere(container, key, memberOf(container, key));
        }
        this.skipString();
        continue;
      }
      if (next !== Char.Minus && !(next >= Char.Zero && next <= Char.Nine) && next !== Char.OpenBrace && next !== Char.OpenBracket) {
        this.skipScalar();
        continue;
      }
      const key = this.keyText(keyStart, keyEnd);
      // Every key of the text is an own member of the object JSON.parse made of it ("__proto__"
      // included), so a plain read never reaches the prototype here.
      const member = container ? (container as Record<string, unknown>)[key] : undefined;
      if (!recordHere && typeof member === "number") {
        this.skipScalar();
      } else if (container && typeof member === "number" && (next === Char.Minus || (next >= Char.Zero && next <= Char.Nine))) {
        const start = this.position;
        this.skipScalar();
        table ??= keyedTextsOf(container);
        table.set(key, { value: member, text: this.text.slice(start, this.position) });
      } else {
        this.scan(this.memberHere(container, key, member), depth);
      }
    }
  }

  private scanArray(target: unknown, depth: number): void {
    if (depth > maximumValueJsonDepth) throw new Error("Value exceeds the JSON nesting limit");
    const container = Array.isArray(target) ? (target as unknown[]) : undefined;
    // An array without texts yet keeps where its numbers stand in the text (a large number
    // array is most of a value's text); one walked again (a duplicate key) takes entries.
    let table: IndexedTexts | undefined;
    let read: PlacedDigits | undefined;
    let readCount = 0;
    // An array of numbers only holds no bracket or string, so its text ends at the next "]";
    // where its digits stand is looked up when they are first asked for.
    if (container && textsOf(container) === undefined && holdsNumbersOnly(container)) {
      const close = this.text.indexOf("]", this.position);
      if (close > this.position) {
        attachTexts(container, new IndexedTexts([], 0, new NumberArrayDigits(this.text, this.position, container as number[]), container.length));
        this.position = close + 1;
        return;
      }
    }
    if (container && container.length > 0 && textsOf(container) === undefined) {
      const length = container.length;
      read = new PlacedDigits(this.text, new Float64Array(length).fill(Number.NaN), new Uint32Array(length), new Uint32Array(length));
    }
    this.position += 1;
    let index = 0;
    for (;;) {
      this.skipWhiteSpace();
      const code = this.text.charCodeAt(this.position);
      if (code === Char.CloseBracket) {
        this.position += 1;
        if (read && readCount > 0) attachTexts(container as unknown[], new IndexedTexts([], 0, read, readCount));
        return;
      }
      if (code === Char.Comma) {
        this.position += 1;
        continue;
      }
      const member = container?.[index];
      if (container && typeof member === "number" && (code === Char.Minus || (code >= Char.Zero && code <= Char.Nine))) {
        const start = this.position;
        this.skipScalar();
        if (read && index < read.values.length) {
          read.values[index] = member;
          read.starts[index] = start;
          read.ends[index] = this.position;
          readCount += 1;
        } else {
          table ??= indexedTextsOf(container);
          if (table.entries[index] === undefined) table.count += 1;
          table.entries[index] = { value: member, text: this.text.slice(start, this.position) };
        }
      } else {
        this.scan(this.memberHere(container, index, member), depth);
      }
      index += 1;
    }
  }

  private skipWhiteSpace(): void {
    while (this.position < this.text.length && isWhiteSpace(this.text.charCodeAt(this.position))) {
      this.position += 1;
    }
  }

  /** Skips a string, jumping from quote to quote: strings are most of a notification's text. */
  private skipString(): void {
    const text = this.text;
    const start = this.position + 1;
    let quote = text.indexOf('"', start);
    // A quote after an odd run of backslashes is part of the string.
    while (quote > start && text.charCodeAt(quote - 1) === Char.Backslash) {
      let before = quote - 1;
      while (before >= start && text.charCodeAt(before) === Char.Backslash) before -= 1;
      if ((quote - 1 - before) % 2 === 0) break;
      quote = text.indexOf('"', quote + 1);
    }
    this.position = quote < 0 ? text.length : quote + 1;
  }

  private skipScalar(): void {
    while (this.position < this.text.length) {
      const code = this.text.charCodeAt(this.position);
      if (isWhiteSpace(code) || code === Char.Comma || code === Char.CloseBracket || code === Char.CloseBrace) return;
      this.position += 1;
    }
  }
}

/** Parses JSON text and records the digits of every number member in its container. */
export function parseValueJson(text: string): unknown {
  const value: unknown = JSON.parse(text);
  new NumberTextScanner(text).scan(value, 0);
  return value;
}

/** The closing quote of the string opened at `open`: the next one after an even run of backslashes. */
function closingQuote(text: string, open: number): number {
  for (let end = open + 1; ; end += 1) {
    end = text.indexOf('"', end);
    if (end < 0) return -1;
    let backslashes = 0;
    while (text.charCodeAt(end - 1 - backslashes) === Char.Backslash) backslashes += 1;
    if (backslashes % 2 === 0) return end;
  }
}

/** Where a value's text holds one long array of numbers only: its "[" and its "]". */
export interface NumberRun {
  readonly open: number;
  readonly close: number;
}

/**
 * The first array of numbers only in `text` whose brackets enclose at least `minimum`
 * characters, found by jumping from quote to bracket; strings are skipped whole, so a bracket
 * inside one is never taken. Says nothing of whether the rest of the text is valid JSON.
 */
export function longNumberRun(text: string, minimum: number): NumberRun | undefined {
  let position = 0;
  // The next quote is looked up again only once it is behind: a text of a million short arrays
  // and no quote after them is walked once, not once per array.
  let quote = text.indexOf('"');
  for (;;) {
    const bracket = text.indexOf("[", position);
    if (bracket < 0) return undefined;
    if (quote >= 0 && quote < position) quote = text.indexOf('"', position);
    if (quote >= 0 && quote < bracket) {
      const end = closingQuote(text, quote);
      if (end < 0) return undefined;
      position = end + 1;
      continue;
    }
    position = bracket + 1;
    let first = bracket + 1;
    while (isWhiteSpace(text.charCodeAt(first))) first += 1;
    const code = text.charCodeAt(first);
    if (code !== Char.Minus && !(code >= Char.Zero && code <= Char.Nine)) continue;
    const close = text.indexOf("]", first);
    if (close < 0) return undefined;
    if (close - bracket - 1 < minimum) continue;
    // Numbers only: no string, object or inner array between the brackets.
    const inner = (character: string) => {
      const at = text.indexOf(character, first);
      return at >= 0 && at < close;
    };
    if (inner('"') || inner("{") || inner("[")) continue;
    return { open: bracket, close };
  }
}

/** Where a value's text holds one long string: its opening and its closing quote. */
export interface StringRun {
  readonly open: number;
  readonly close: number;
}

/**
 * The first string member or element of `text` that holds at least `minimum` characters of
 * text, found by jumping from quote to quote: outside a string, every quote opens one. A key,
 * however long, is not taken. Says nothing of whether the rest of the text is valid JSON.
 */
export function longStringRun(text: string, minimum: number): StringRun | undefined {
  for (let position = 0; ; ) {
    const open = text.indexOf('"', position);
    if (open < 0) return undefined;
    const close = closingQuote(text, open);
    if (close < 0) return undefined;
    position = close + 1;
    if (close - open - 1 < minimum) continue;
    let after = close + 1;
    while (isWhiteSpace(text.charCodeAt(after))) after += 1;
    if (text.charCodeAt(after) !== Char.Colon) return { open, close };
  }
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

/** Whether the backslash at `at` begins an escape: the run of backslashes ending there is odd. */
function beginsEscape(text: string, at: number): boolean {
  let run = 0;
  while (text.charCodeAt(at - run) === Char.Backslash) run += 1;
  return run % 2 === 1;
}

/**
 * Whether a string's text may be cut before `at` and each side read as a string of its own:
 * no escape is split (a backslash and what it escapes, the four digits after a "\\u"), nor
 * the two halves of a surrogate pair, escaped or not.
 */
function cutsBetweenCharacters(text: string, at: number): boolean {
  if (text.charCodeAt(at - 1) === Char.Backslash && beginsEscape(text, at - 1)) return false;
  for (let start = at - 5; start <= at - 2; start += 1) {
    if (text.charCodeAt(start) === Char.Backslash && text.charCodeAt(start + 1) === 0x75 && beginsEscape(text, start)) return false;
  }
  if (isHighSurrogate(text.charCodeAt(at - 1)) && isLowSurrogate(text.charCodeAt(at))) return false;
  const escape = at - 6;
  if (text.charCodeAt(escape) === Char.Backslash && text.charCodeAt(escape + 1) === 0x75 && beginsEscape(text, escape)) {
    const unit = Number.parseInt(text.slice(escape + 2, at), 16);
    if (isHighSurrogate(unit) && text.charCodeAt(at) === Char.Backslash && text.charCodeAt(at + 1) === 0x75) return false;
  }
  return true;
}

/** The characters of a long array's text parsed in one slice. */
export const valueJsonSliceCharacters = 1 << 20;

/**
 * The characters of a long string's text parsed in one slice: a string is read faster than
 * numbers (4 MiB of text with an escape every dozen characters in about 10 ms), and every slice
 * waits its turn behind the page's other tasks.
 */
export const valueJsonStringSliceCharacters = 4 << 20;

/**
 * parseValueJson for a large value, in steps: a long array of numbers in it (a million doubles
 * are 9 MB of text) is parsed a slice at a time, cut at commas, with `pause()` awaited before
 * each slice, and the rest of the text then parsed with "[]" in its place; failing that, a
 * long string in it likewise, cut between escapes, the rest parsed with "" in its place. The
 * value, its digits and what is refused as not JSON are those of parseValueJson.
 */
export async function parseValueJsonInSlices(
  text: string,
  pause: () => Promise<void>,
  sliceCharacters = valueJsonSliceCharacters,
  stringSliceCharacters = valueJsonStringSliceCharacters,
): Promise<unknown> {
  const run = longNumberRun(text, sliceCharacters);
  if (!run) {
    const stringRun = longStringRun(text, stringSliceCharacters);
    if (stringRun) return parseLongStringInSlices(text, stringRun, pause, stringSliceCharacters);
    await pause();
    return parseValueJson(text);
  }
  const elements: unknown[] = [];
  // Each slice is a list of one or more numbers: with the commas between them, the whole is one.
  for (let from = run.open + 1; ; ) {
    await pause();
    let to = text.indexOf(",", from + sliceCharacters);
    if (to < 0 || to > run.close) to = run.close;
    const slice = JSON.parse("[" + text.slice(from, to) + "]") as unknown[];
    if (slice.length === 0) throw new SyntaxError("A value's array holds an empty element");
    for (let index = 0; index < slice.length; index += 1) elements.push(slice[index]);
    if (to === run.close) break;
    from = to + 1;
  }
  await pause();
  const value: unknown = JSON.parse(text.slice(0, run.open) + "[]" + text.slice(run.close + 1));
  // The text is that array alone: the scanner has no member to put it in.
  const whole = Array.isArray(value) && value.length === 0 && text.slice(0, run.open).trim() === "";
  const parsed = whole ? elements : value;
  new NumberTextScanner(text, { at: run.open, value: elements }).scan(parsed, 0);
  return parsed;
}

// Characters JSON does not allow unescaped in a string.
const controlCharacter = /[\u0000-\u001f]/;

/**
 * Throws as JSON.parse would when `text` holds a control character between `from` and `to`,
 * looking a slice at a time with `pause()` awaited before each.
 */
async function refuseControlCharacters(text: string, from: number, to: number, pause: () => Promise<void>, sliceCharacters: number): Promise<void> {
  for (let at = from; at < to; at += sliceCharacters) {
    if (at > from) await pause();
    if (controlCharacter.test(text.slice(at, Math.min(at + sliceCharacters, to)))) throw new SyntaxError("A value's string holds a control character");
  }
}

// A long string (a 16 MiB String is 16 million characters, more with its escapes) is read a
// slice at a time, each slice a string of its own, cut where no escape is split: the slices
// read give the string's characters in order, and a slice holds any fault the string holds.
// A stretch of a string that holds no backslash, longer than a slice, is its own characters
// (a 16 MiB ByteString's Base64 is one): it is taken from the text as it is, once no control
// character is found in it, instead of being read, which would take one task for all of it.
async function parseLongStringInSlices(text: string, run: StringRun, pause: () => Promise<void>, sliceCharacters: number): Promise<unknown> {
  const pieces: string[] = [];
  for (let from = run.open + 1; ; ) {
    await pause();
    const escape = text.indexOf("\\", from);
    const plain = escape < 0 || escape > run.close ? run.close : escape;
    if (plain - from > sliceCharacters) {
      // A long stretch without an escape reads as itself, unless it holds a control character.
      await refuseControlCharacters(text, from, plain, pause, sliceCharacters);
      pieces.push(text.slice(from, plain));
      if (plain === run.close) break;
      from = plain;
      continue;
    }
    let to = Math.min(from + sliceCharacters, run.close);
    while (to < run.close && !cutsBetweenCharacters(text, to)) to += 1;
    pieces.push(JSON.parse('"' + text.slice(from, to) + '"') as string);
    if (to === run.close) break;
    from = to;
  }
  await pause();
  const string = pieces.join("");
  await pause();
  const value: unknown = JSON.parse(text.slice(0, run.open) + '""' + text.slice(run.close + 1));
  // The text is that string alone: the scanner has no member to put it in.
  const whole = value === "" && text.slice(0, run.open).trim() === "";
  const parsed = whole ? string : value;
  new NumberTextScanner(text, { at: run.open, value: string }).scan(parsed, 0);
  return parsed;
}

const notificationHead = '{"kind":"notification","payload":[';
const resultPartHead = '{"kind":"resultPart",';
const referencesPartHead = /^\{"kind":"resultPart","payload":\{"handle":\d+,"references":/;

/**
 * parseValueJson for a message of the native bridge. A notification, which arrives many times
 * a second, has the digits recorded below its items only: the envelope's and the items' own
 * numbers (ids, statuses) are read as numbers and never written back.
 */
export function parseBridgeMessageJson(text: string): unknown {
  // A part of a large Browse result: references, whose only numbers are node classes. Their
  // digits are never written back, and reading them again would cost more than the parse.
  // A part of a history page holds values, whose digits are kept.
  if (text.startsWith(resultPartHead) && referencesPartHead.test(text)) return JSON.parse(text);
  if (!text.startsWith(notificationHead)) return parseValueJson(text);
  const message = JSON.parse(text) as { payload?: unknown };
  const scanner = new NumberTextScanner(text);
  const items = Array.isArray(message.payload) ? (message.payload as unknown[]) : [];
  if (!items.every(isDataChangeItem)) {
    scanner.scanNotificationItems(items, notificationHead.length);
    return message;
  }
  // Data changes: the native side marks the items whose numbers a double does not give back
  // as written; only their values are read again, found by their head in item order.
  let from = notificationHead.length;
  for (const item of items) {
    if (item.numberTexts !== true) continue;
    const head = '{"type":"dataChange","monitoredItem":' + String(item.monitoredItem) + ',"value":';
    const at = text.indexOf(head, from);
    if (at < 0) {
      // Not as the native side writes it: every item is read.
      scanner.scanNotificationItems(items, notificationHead.length);
      return message;
    }
    scanner.scanValueAt(item.value, at + head.length);
    from = at + head.length;
  }
  return message;
}

/**
 * parseBridgeMessageJson for a long message, in steps: a result's long array or string (a
 * large value's JSON is one long string in its answer) is parsed as parseValueJsonInSlices
 * parses it. A notification or a part of a Browse result is read as parseBridgeMessageJson
 * reads it, after one pause. A typed read's answer whose value is a long array of numbers has
 * its value read with it, for the editor that opens it (see takeReadValue).
 */
export async function parseBridgeMessageJsonInSlices(text: string, pause: () => Promise<void>): Promise<unknown> {
  if (text.startsWith(resultPartHead) || text.startsWith(notificationHead)) {
    await pause();
    return parseBridgeMessageJson(text);
  }
  // The text was just joined from its parts, which took a task's worth of time already.
  await pause();
  if (text.startsWith(resultHead)) {
    const message = await parseValueAnswerInSlices(text, pause);
    if (message !== undefined) return message;
  }
  return parseValueJsonInSlices(text, pause);
}

const resultHead = '{"kind":"result",';
const valueJsonKey = '"valueJson":';

/** The characters of a value's text around its long array that are read whole. */
const valueTextAroundArray = 1 << 16;

// The value read with its answer, on the answer, until an editor takes it.
const readValueSymbol: unique symbol = Symbol("xq.read-value");

interface ReadValue {
  readonly text: string;
  readonly value: unknown;
}

/**
 * The value an answer's `valueJson` was read into with the answer's message, as
 * parseValueJsonInSlices(valueJson) gives it, or nothing. Given once: the value is its
 * taker's, and a second one parses the text itself.
 */
export function takeReadValue(result: unknown): unknown {
  if (!isContainer(result)) return undefined;
  const read = (result as { [readValueSymbol]?: ReadValue })[readValueSymbol];
  if (read === undefined) return undefined;
  delete (result as { [readValueSymbol]?: ReadValue })[readValueSymbol];
  return read.text === (result as { valueJson?: unknown }).valueJson ? read.value : undefined;
}

// A large value's JSON is one long string of its answer, and its long array of numbers holds
// no character a string escapes: in the message it stands as it stands in the value's text.
// Its numbers are parsed from the message, once, and the value's text is made of the
// message's; the rest of the value, a few characters before and after the array, is read
// whole. Undefined (and the message then read as any other) where the answer is not so.
async function parseValueAnswerInSlices(text: string, pause: () => Promise<void>): Promise<unknown> {
  const run = longStringRun(text, valueJsonSliceCharacters);
  if (!run || text.slice(Math.max(0, run.open - valueJsonKey.length), run.open) !== valueJsonKey) return undefined;
  const open = text.indexOf("[", run.open + 1);
  if (open < 0 || open - run.open > valueTextAroundArray) return undefined;
  const close = text.indexOf("]", open);
  if (close < 0 || close > run.close || run.close - close > valueTextAroundArray || close - open - 1 < valueJsonSliceCharacters) return undefined;
  // Numbers only, and nothing a string must escape: a tab or a line break would be refused in
  // the message, although the numbers' own parse takes it.
  for (const character of ['"', "\\", "{", "[", "\t", "\n", "\r"]) {
    const at = text.indexOf(character, open + 1);
    if (at >= 0 && at < close) return undefined;
  }
  let before: string;
  let after: string;
  try {
    before = JSON.parse(text.slice(run.open, open) + '"') as string;
    after = JSON.parse('"' + text.slice(close + 1, run.close + 1)) as string;
  } catch {
    return undefined;
  }
  // The bracket opens the value's array, not one inside a string of the value.
  if (longNumberRun(before + "[0]", 1)?.open !== before.length) return undefined;
  const elements: unknown[] = [];
  for (let from = open + 1; ; ) {
    await pause();
    let to = text.indexOf(",", from + valueJsonSliceCharacters);
    if (to < 0 || to > close) to = close;
    let slice: unknown[];
    try {
      slice = JSON.parse("[" + text.slice(from, to) + "]") as unknown[];
    } catch {
      return undefined;
    }
    if (slice.length === 0) return undefined;
    for (let index = 0; index < slice.length; index += 1) elements.push(slice[index]);
    if (to === close) break;
    from = to + 1;
  }
  await pause();
  const valueJson = before + text.slice(open, close + 1) + after;
  const message: unknown = JSON.parse(text.slice(0, run.open) + '""' + text.slice(run.close + 1));
  new NumberTextScanner(text, { at: run.open, value: valueJson }).scan(message, 0);
  const result = isContainer(message) ? (memberOf(message, "payload") as { result?: unknown } | undefined)?.result : undefined;
  if (!isContainer(result) || memberOf(result, "valueJson") !== valueJson) return message;
  const rest = before + "[]" + after;
  let value: unknown;
  try {
    value = JSON.parse(rest);
  } catch {
    // Not JSON: the editor's own parse of the value's text says so.
    return message;
  }
  attachTexts(elements, new IndexedTexts([], 0, new NumberArrayDigits(text, open, elements as number[]), elements.length));
  // The text is that array alone: the scanner has no member to put it in.
  const whole = Array.isArray(value) && value.length === 0 && before.trim() === "";
  const parsed = whole ? elements : value;
  try {
    new NumberTextScanner(rest, { at: before.length, value: elements }).scan(parsed, 0);
  } catch {
    return message;
  }
  const read: ReadValue = { text: valueJson, value: parsed };
  Object.defineProperty(result, readValueSymbol, { value: read, enumerable: false, configurable: true, writable: true });
  return message;
}

function isDataChangeItem(item: unknown): item is { type: "dataChange"; monitoredItem: unknown; value: unknown; numberTexts?: unknown } {
  return isContainer(item) && (item as { type?: unknown }).type === "dataChange";
}

/** The recorded digits of a member, or nothing once the member holds another number. */
export function numberText(container: object, key: string | number): string | undefined {
  // An element of an array as it was read: its digits without an entry made for them.
  if (typeof key === "number" && Array.isArray(container)) {
    const table = textsOf(container);
    if (table instanceof IndexedTexts && table.entries[key] === undefined && key >= 0) return table.readText(key, container[key]);
  }
  const entry = entryOf(container, key);
  if (!entry) return undefined;
  const member = typeof key === "number" && Array.isArray(container) ? (container as unknown[])[key] : memberOf(container, String(key));
  // Object.is, so that a recorded "-0" is not reused for 0 or the other way round.
  return Object.is(member, entry.value) ? entry.text : undefined;
}

/** Whether a member has recorded digits; unlike `numberText`, it cuts no text to tell. */
export function hasNumberText(container: object, key: string | number): boolean {
  if (typeof key === "number" && Array.isArray(container)) {
    const table = textsOf(container);
    if (table instanceof IndexedTexts && table.entries[key] === undefined && key >= 0) return table.holdsRead(key, container[key]);
  }
  return numberText(container, key) !== undefined;
}

/** Records digits for a member; they must be a JSON number equal to what the member holds. */
export function setNumberText(container: object, key: string | number, text: string): void {
  const name = String(key);
  const member = memberOf(container, name);
  const misplaced = Array.isArray(container) && indexOf(container, name) === undefined;
  if (misplaced || !jsonNumberGrammar.test(text) || typeof member !== "number" || !Object.is(Number(text), member)) {
    throw new Error("Numeric text does not match its value");
  }
  record(container, name, member, text);
}

/** Removes one member's recorded digits. */
export function removeNumberText(container: object, key: string | number): void {
  const table = textsOf(container);
  if (!table) return;
  if (table instanceof Map) {
    table.delete(String(key));
  } else {
    const index = indexOf(container, key);
    if (index !== undefined && table.entry(index) !== undefined) {
      table.materialise();
      table.entries[index] = undefined;
      table.count -= 1;
    }
  }
  if (tableSize(table) === 0) detachTexts(container);
}

/** Gives `target` a copy of the digits recorded on `source` (nothing changes when it has none). */
export function copyNumberTexts<T extends object>(source: object, target: T): T {
  const table = textsOf(source);
  const copy = table && tableSize(table) > 0 ? copyTable(table, target) : undefined;
  if (copy) attachTexts(target, copy);
  return target;
}

function defineMember(container: Record<string, unknown>, key: string, value: unknown): void {
  if (key === "__proto__") {
    Object.defineProperty(container, key, { value, enumerable: true, configurable: true, writable: true });
  } else {
    container[key] = value;
  }
}

/** A deep copy of a JSON-like value in which every level keeps its recorded digits. */
export function deepCopyWithNumberTexts<T>(value: T): T {
  if (!isContainer(value)) return value;
  let copy: unknown[] | Record<string, unknown>;
  if (Array.isArray(value)) {
    // One copy of the whole array, then only its containers copied deeper: a million numbers
    // are not a million calls.
    copy = value.slice();
    for (let index = 0; index < copy.length; index += 1) {
      const element = copy[index];
      if (isContainer(element)) copy[index] = deepCopyWithNumberTexts(element);
    }
  } else {
    const members: Record<string, unknown> = {};
    for (const key of Object.keys(value)) {
      defineMember(members, key, deepCopyWithNumberTexts((value as Record<string, unknown>)[key]));
    }
    copy = members;
  }
  return copyNumberTexts(value, copy) as T;
}

/**
 * Gives every number member of `next` that still equals the member of `previous` at the same
 * place, and has no digits of its own, the digits recorded there. Used when an edit rebuilds a
 * value: the members the user did not touch keep their native text.
 */
export function carryNumberTexts<T>(previous: unknown, next: T): T {
  if (!isContainer(previous) || !isContainer(next)) return next;
  for (const key of Object.keys(next)) {
    const member = memberOf(next, key);
    const earlier = memberOf(previous, key);
    if (typeof member === "number") {
      if (!Object.is(member, earlier) || numberText(next, key) !== undefined) continue;
      const text = numberText(previous, key);
      if (text !== undefined) record(next, key, member, text);
    } else if (isContainer(member)) {
      carryNumberTexts(earlier, member);
    }
  }
  return next;
}

function writesAsStandardJson(value: unknown): boolean {
  return !isContainer(value) || typeof (value as { toJSON?: unknown }).toJSON === "function";
}

/**
 * Writes a value as JSON, using recorded digits where they still match. `indent` is the number
 * of spaces per level (clamped to 0..10); `level` is the depth the value is written at.
 */
export function valueJsonTransport(value: unknown, indent = 0, level = 0): string {
  if (Object.is(value, -0)) return "-0";
  if (writesAsStandardJson(value)) return JSON.stringify(value);
  const step = Math.min(10, Math.max(0, Math.trunc(indent) || 0));
  const container = value as Container;
  const items: string[] = [];
  const isArray = Array.isArray(container);
  const write = (member: unknown, key: string | number) => numberText(container, key) ?? (valueJsonTransport(member, step, level + 1) as string | undefined);
  if (isArray) {
    // Standard JSON writes a hole, undefined or function element as null.
    for (let index = 0; index < container.length; index += 1) items.push(write(container[index], index) ?? "null");
  } else {
    for (const key of Object.keys(container)) {
      const written = write((container as Record<string, unknown>)[key], key);
      if (written !== undefined) items.push(JSON.stringify(key) + (step > 0 ? ": " : ":") + written);
    }
  }
  const [open, close] = isArray ? ["[", "]"] : ["{", "}"];
  if (items.length === 0) return open + close;
  if (step === 0) return open + items.join(",") + close;
  const inner = " ".repeat(step * (level + 1));
  const outer = " ".repeat(step * level);
  return open + "\n" + inner + items.join(",\n" + inner) + "\n" + outer + close;
}
