// The size of a message to the native window. The native side drops a window message whose
// envelope exceeds its limit without a word, so a page that may send a large one measures it
// first and tells the user instead.

export const maximumWindowEnvelopeBytes = 33554432;

const nonAscii = /[^\x00-\x7f]/;
// What JSON writes other than as itself, besides the quote and the backslash.
const escapedOrWide = /[^\x20-\x7e]/;
// {"channel":"xqWindow","message":""}
const envelopeFrame = 35;

// UTF-8 length without building a copy of a text that may be tens of megabytes; JSON text has
// no lone surrogates (they are escaped), any other text would have them replaced (3 bytes).
export function utf8JsonLength(text: string): number {
  // Most texts measured here are ASCII (Base64, numbers, JSON of them): one search in native
  // code tells so, where the count below takes a 22 MB text a tenth of a second and more.
  if (!nonAscii.test(text)) return text.length;
  let length = 0;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    if (unit < 0x80) length += 1;
    else if (unit < 0x800) length += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(index + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        length += 4;
        index += 1;
      } else length += 3;
    } else length += 3;
  }
  return length;
}

function occurrences(text: string, character: string): number {
  let count = 0;
  for (let at = text.indexOf(character); at !== -1; at = text.indexOf(character, at + 1)) count += 1;
  return count;
}

/**
 * The UTF-8 length of the envelope {"channel":"xqWindow","message":<message>} the page posts, as
 * `utf8JsonLength(JSON.stringify({ channel: "xqWindow", message }))` gives it, without writing a
 * copy of a message of tens of megabytes when it is printable ASCII.
 */
export function windowEnvelopeLength(message: string): number {
  if (escapedOrWide.test(message)) return utf8JsonLength(JSON.stringify({ channel: "xqWindow", message }));
  return envelopeFrame + message.length + occurrences(message, '"') + occurrences(message, "\\");
}
