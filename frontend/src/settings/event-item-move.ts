// A saved event item written against the server's namespaces of today: its notifier, its event
// type, the fields it selects (operand and text) and its condition in either form, the query
// text or the visual blocks. The query text keeps its own spelling; only the namespace parts
// of its node ids, event fields and JSON literals change.
//
//   const moved = moveEventItem(saved, move);   // { record } or { missing: uri }

import { movePathText, moveOperand, moveVariant, type MovedText, type NamespaceMove } from "../shared/namespace-move";

class NamespaceGone extends Error {
  constructor(readonly uri: string) {
    super(uri);
  }
}

function placedOrThrow<T>(placed: T | { missing: string }): T {
  if (typeof placed === "object" && placed !== null && "missing" in placed) throw new NamespaceGone((placed as { missing: string }).missing);
  return placed as T;
}

function movedText(text: string, move: NamespaceMove): string {
  return placedOrThrow<{ text: string }>(movePathText(text, move)).text;
}

function movedJsonText(json: string, moveValue: (value: Record<string, unknown>) => { [key: string]: unknown } | { missing: string }, key: string): string {
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    return json;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return json;
  const moved = JSON.stringify(placedOrThrow<Record<string, unknown>>(moveValue(value as Record<string, unknown>))[key]);
  // Written anew only when something moved, so that the text keeps its spelling otherwise.
  return moved === JSON.stringify(value) ? json : moved;
}

const isSpace = (c: string) => c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f" || c === "\v";
const isLetter = (c: string) => /[A-Za-z_]/.test(c);
const isNameChar = (c: string) => /[A-Za-z0-9_]/.test(c);
const isDigit = (c: string) => c >= "0" && c <= "9";

/**
 * A WHERE query with its namespace parts moved. It is read token by token as the native reader
 * does: strings are left alone, JSON literals are values, and an operand that is no number,
 * keyword or name reference is a bare node id or an event field.
 */
export function moveWhereQuery(text: string, move: NamespaceMove): MovedText {
  let out = "";
  let position = 0;
  try {
    while (position < text.length) {
      const c = text[position];
      let end = position + 1;
      if (c === '"') {
        while (end < text.length && text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
        end = Math.min(end + 1, text.length);
        out += text.slice(position, end);
      } else if (c === "{") {
        let depth = 0;
        let inString = false;
        for (end = position; end < text.length; end += 1) {
          const d = text[end];
          if (inString) {
            if (d === "\\") end += 1;
            else if (d === '"') inString = false;
          } else if (d === '"') inString = true;
          else if (d === "{" || d === "[") depth += 1;
          else if ((d === "}" || d === "]") && --depth === 0) break;
        }
        end = Math.min(end + 1, text.length);
        out += movedJsonText(text.slice(position, end), (value) => moveVariant(value, move), "value");
      } else if (c === "$") {
        while (end < text.length && isNameChar(text[end])) end += 1;
        out += text.slice(position, end);
      } else if (isDigit(c) || ((c === "-" || c === "+") && isDigit(text[position + 1] ?? ""))) {
        while (end < text.length && /[0-9.eE+-]/.test(text[end])) end += 1;
        out += text.slice(position, end);
      } else if (isLetter(c) && !startsNodeId(text, position)) {
        // A keyword, true or false.
        while (end < text.length && isNameChar(text[end])) end += 1;
        out += text.slice(position, end);
      } else if ("/.<#&".includes(c) || isLetter(c)) {
        end = operandEnd(text, position);
        const operand = text.slice(position, end);
        out += /[/.<#[]/.test(unescaped(operand)) ? movedText(operand, move) : movedNodeId(operand, move);
      } else {
        out += c;
      }
      position = end;
    }
  } catch (error) {
    if (error instanceof NamespaceGone) return { missing: error.uri };
    throw error;
  }
  return { text: out };
}

// A word followed by '=' or ';' begins a node id ("i=2041", "ns=1;s=Tank").
function startsNodeId(text: string, position: number): boolean {
  let end = position;
  while (end < text.length && isNameChar(text[end])) end += 1;
  return end < text.length && (text[end] === "=" || text[end] === ";");
}

// An operand ends at unescaped white space, parentheses and commas, and at a ']' that closes
// no index range.
function operandEnd(text: string, position: number): number {
  let depth = 0;
  let end = position;
  for (; end < text.length; end += 1) {
    const c = text[end];
    if (c === "&") {
      end += 1;
      continue;
    }
    if (c === "[") depth += 1;
    else if (c === "]") {
      if (depth === 0) break;
      depth -= 1;
    } else if (depth === 0 && (isSpace(c) || c === "(" || c === ")" || c === ",")) break;
  }
  return Math.min(end, text.length);
}

// The operand's characters that are not escaped by '&'.
function unescaped(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i += 1) {
    if (text[i] === "&") i += 1;
    else out += text[i];
  }
  return out;
}

function movedNodeId(nodeId: string, move: NamespaceMove): string {
  const placed = move(nodeId);
  if ("missing" in placed) throw new NamespaceGone(placed.missing);
  return placed.nodeId;
}

interface WhereBlockLike {
  operands?: unknown;
  [member: string]: unknown;
}

function moveBlock(block: unknown, move: NamespaceMove): unknown {
  if (typeof block !== "object" || block === null || !Array.isArray((block as WhereBlockLike).operands)) return block;
  const operands = ((block as WhereBlockLike).operands as unknown[]).map((operand) => {
    if (typeof operand !== "object" || operand === null) return operand;
    const entry = operand as Record<string, unknown>;
    if (entry.kind === "field" && typeof entry.operandJson === "string") {
      return { ...entry, operandJson: movedJsonText(entry.operandJson, (value) => moveOperand(value, move), "operand") };
    }
    if (entry.kind === "literal" && typeof entry.valueJson === "string") {
      return {
        ...entry,
        valueJson: movedJsonText(entry.valueJson, (value) => moveVariant(value, move), "value"),
      };
    }
    if (entry.kind === "expression") return { ...entry, node: moveBlock(entry.node, move) };
    return entry;
  });
  return { ...(block as WhereBlockLike), operands };
}

/**
 * The saved event item with every namespace part written against today's server, or the URI of
 * the first namespace it needs that the server no longer has.
 */
export function moveEventItem<T extends Record<string, unknown>>(item: T, move: NamespaceMove): { record: T } | { missing: string } {
  try {
    const moved: Record<string, unknown> = { ...item };
    if (typeof item.nodeId === "string" && item.nodeId !== "") moved.nodeId = movedNodeId(item.nodeId, move);
    if (typeof item.eventType === "string" && item.eventType.trim() !== "") moved.eventType = movedNodeId(item.eventType.trim(), move);
    if (Array.isArray(item.selectedFields)) {
      moved.selectedFields = item.selectedFields.map((field: unknown) => {
        if (typeof field !== "object" || field === null) return field;
        const entry = { ...(field as Record<string, unknown>) };
        if (typeof entry.operand === "object" && entry.operand !== null) {
          entry.operand = placedOrThrow<{ operand: Record<string, unknown> }>(moveOperand(entry.operand as Record<string, unknown>, move)).operand;
        }
        for (const member of ["text", "suffix"]) {
          if (typeof entry[member] === "string") entry[member] = movedText(entry[member] as string, move);
        }
        return entry;
      });
    }
    if (typeof item.whereClause === "string" && item.whereClause.trim() !== "") {
      moved.whereClause = placedOrThrow<{ text: string }>(moveWhereQuery(item.whereClause, move)).text;
    }
    if (item.whereModel) moved.whereModel = moveBlock(item.whereModel, move);
    return { record: moved as T };
  } catch (error) {
    if (error instanceof NamespaceGone) return { missing: error.uri };
    throw error;
  }
}
