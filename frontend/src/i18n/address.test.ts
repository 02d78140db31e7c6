import { describe, expect, it } from 'vitest';
import { addressPort, comparableAddress, findBookmark } from './address';

describe('comparableAddress', () => {
  it.each([
    ['  WSS://MyServer./  ', 'myserver:9987'],
    ['[::1]', '[::1]:9987'],
    ['::1', '[::1]:9987'],
    ['myserver:09987', 'myserver:9987'],
    ['myserver:', 'myserver:9987'],
    ['https://Voice.Example.org:4000/', 'voice.example.org:4000'],
    ['[fe80::1]:5000', '[fe80::1]:5000'],
    ['[::1', '[::1]:9987'],
    ['host:abc', 'host:abc'],
    ['host:0', 'host:0'],
  ])('%j compares as %j', (input, want) => {
    expect(comparableAddress(input)).toBe(want);
  });

  it('reads the port when it is a valid one', () => {
    expect(addressPort('10.0.0.5:4000')).toBe(4000);
    expect(addressPort('myserver')).toBe(9987);
    expect(addressPort('myserver:70000')).toBeUndefined();
    expect(addressPort('myserver:abc')).toBeUndefined();
  });

  it('finds a bookmark written differently with the same nick', () => {
    const bms = [
      { id: '1', address: 'other:9987', nick: 'x' },
      { id: '2', address: 'wss://MyServer:9987', nick: ' Mara ' },
    ];
    expect(findBookmark(bms, 'myserver', 'mara')?.id).toBe('2');
    expect(findBookmark(bms, 'myserver', 'ben')).toBeUndefined();
    expect(findBookmark([{ id: '3', address: 'a' }], 'A:9987', '')?.id).toBe('3');
  });
});
