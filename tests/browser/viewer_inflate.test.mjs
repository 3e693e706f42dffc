// The viewer's own inflate against zlib's deflate (node's zlib): every block form (stored,
// fixed and dynamic Huffman codes), long and short matches, empty and large inputs; a cut
// or damaged stream is refused, never read on.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';
import zlib from 'node:zlib';
import { sourceRoot } from './support.mjs';

const context = vm.createContext({});
vm.runInContext(readFileSync(join(sourceRoot, 'host', 'view', 'viewer_inflate.js'), 'utf8') +
  '\nthis.inflate = ViewerInflate.inflate;', context);
const inflate = (bytes) => Buffer.from(context.inflate(new Uint8Array(bytes)));

let seed = 0x9E3779B9;
function random() {
  seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
  return seed / 2 ** 32;
}
const inputs = {
  empty: () => Buffer.alloc(0),
  'one byte': () => Buffer.from([7]),
  random: (n) => Buffer.from(Array.from({ length: n }, () => Math.floor(random() * 256))),
  'few symbols': (n) => Buffer.from(Array.from({ length: n }, () => (random() < 0.9 ? 65 : 66 + Math.floor(random() * 3)))),
  'long runs': (n) => Buffer.from(Array.from({ length: n }, (_, i) => (i >> 12) & 255)),
  'far repeats': (n) => { const part = inputs.random(40000); return Buffer.concat(Array.from({ length: Math.ceil(n / 40000) }, () => part)).subarray(0, n); },
  text: (n) => Buffer.from('Address: 0xA0; MAK; SAK\u00B5 Data: 0x03; NoMAK\n'.repeat(Math.ceil(n / 40))).subarray(0, n),
};

test('inflates what zlib deflates, in every block form', () => {
  const forms = [{ level: 0 }, { level: 1 }, { level: 6 }, { level: 9 }, { level: 6, strategy: zlib.constants.Z_FIXED },
    { level: 6, strategy: zlib.constants.Z_HUFFMAN_ONLY }, { level: 6, strategy: zlib.constants.Z_RLE }];
  for (const [name, make] of Object.entries(inputs))
    for (const size of [1, 100, 70000, 300000]) {
      const data = make(size);
      for (const form of forms)
        assert.ok(inflate(zlib.deflateSync(data, form)).equals(data), `${name}, ${size} bytes, ${JSON.stringify(form)}`);
    }
});

test('a cut or damaged stream is refused', () => {
  const packed = zlib.deflateSync(inputs.random(50000));
  assert.throws(() => inflate(packed.subarray(0, packed.length >> 1)), /cut short|bad/);
  assert.throws(() => inflate(Buffer.from('not zlib at all')), /not a zlib stream/);
  const damaged = Buffer.from(packed);
  for (let i = 10; i < damaged.length; i += 97) damaged[i] ^= 0x5A;
  assert.throws(() => inflate(damaged));
});
