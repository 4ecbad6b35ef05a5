// How a method's argument is named and typed in the node detail pane: its name (or its
// position), its data type's name (or id) with the value rank, and its description as tooltip.
export interface ArgumentLike {
  name: string;
  description?: string;
  constraint: { dataTypeId: string; valueRank: number };
}

export function valueRankSuffix(valueRank: number): string {
  if (valueRank === -1) return "";
  if (valueRank === -2) return " (any shape)";
  if (valueRank === -3) return " (scalar or array)";
  if (valueRank > 1) return "[" + valueRank + "D]";
  return "[]";
}

export function argumentTypeText(argument: ArgumentLike, schemas: readonly { id: string; name: string }[]): string {
  const id = argument.constraint.dataTypeId;
  const name = schemas.find((schema) => schema.id === id)?.name || id;
  return name + valueRankSuffix(argument.constraint.valueRank);
}

export function argumentName(argument: ArgumentLike, position: number): string {
  return argument.name || "Argument " + position;
}

export function argumentTooltip(argument: ArgumentLike, position: number, typeText: string): string {
  return argument.description || argumentName(argument, position) + ": " + typeText;
}
