// The size of a message to the native window. The native side drops a window message whose
// envelope exceeds its limit without a word, so a page that may send a large one measures it
// first and tells the user instead.

export const maximumWindowEnvelopeBytes = 33554432;

// UTF-8 length without building a copy of a text that may be tens of megabytes; JSON text has
// no lone surrogates (they are escaped), any other text would have them replaced (3 bytes).
export function utf8JsonLength(text: string): number {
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
