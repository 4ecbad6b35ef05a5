// How NodeIds, browse names and status numbers are written for the user. Namespace 0 is implied
// in the display, so "ns=0;" is dropped; browse names are shown qualified so that a namespace-0
// name and one of another namespace never look alike.

// At the start or after a ";" so that every element of a path or list is cleaned, but only
// before an identifier type, so an unrelated "ns=0;" inside text stays as typed.
const namespaceZeroElements = /(^|;)ns=0;(?=[isgb]=)/g;

export function stripNamespaceZero(text: string): string {
  return text.replace(namespaceZeroElements, "$1");
}

const qualifiedName = /^\d+:/;

export function qualifyBrowseName(text: string): string {
  return qualifiedName.test(text) ? text : `0:${text}`;
}

export function unqualifyBrowseName(text: string): string {
  return text.startsWith("0:") ? text.slice(2) : text;
}

/** "0x" and the unsigned 32-bit value in eight upper-case hexadecimal digits. */
export function hex8(value: number): string {
  return "0x" + (value >>> 0).toString(16).toUpperCase().padStart(8, "0");
}
