/** Standard Base64 of bytes, built in slices of 32768 bytes to stay within argument limits. */
export function bytesToBase64(bytes: Uint8Array): string {
  const SLICE = 32768;
  let bin = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    bin += String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + SLICE)));
  }
  return btoa(bin);
}
