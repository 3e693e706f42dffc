// Inflate of a zlib stream (RFC 1950 around RFC 1951), synchronous. The browser's own
// DecompressionStream is asynchronous, and its tens of milliseconds per block add up when a
// view needs a dozen small blocks at once; this inflates such a block in well under one.
var ViewerInflate = (function () {
  'use strict';
  const LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
    131, 163, 195, 227, 258];
  const LENGTH_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
  const DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
  const DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];
  const CODE_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];
  const MAX_BITS = 15;

  // A table indexed by the next bits of input (first bit lowest), as many as the longest
  // code has: symbol << 4 | length.
  function table(lengths, count) {
    const perLength = new Uint16Array(MAX_BITS + 1);
    let longest = 1;
    for (let i = 0; i < count; i++) {
      perLength[lengths[i]]++;
      if (lengths[i] > longest) longest = lengths[i];
    }
    perLength[0] = 0;
    const next = new Uint16Array(MAX_BITS + 2);
    for (let bits = 1, code = 0; bits <= MAX_BITS; bits++) {
      code = (code + perLength[bits - 1]) << 1;
      next[bits] = code;
    }
    const entries = new Uint32Array(1 << longest);
    for (let symbol = 0; symbol < count; symbol++) {
      const length = lengths[symbol];
      if (!length) continue;
      let code = next[length]++, reversed = 0;
      for (let i = 0; i < length; i++) { reversed = (reversed << 1) | (code & 1); code >>= 1; }
      for (let fill = reversed; fill < entries.length; fill += 1 << length) entries[fill] = (symbol << 4) | length;
    }
    return { entries, mask: entries.length - 1 };
  }

  let fixedLiterals = null, fixedDistances = null;
  function fixedTables() {
    if (!fixedLiterals) {
      const lengths = new Uint8Array(288);
      lengths.fill(8, 0, 144); lengths.fill(9, 144, 256); lengths.fill(7, 256, 280); lengths.fill(8, 280, 288);
      fixedLiterals = table(lengths, 288);
      fixedDistances = table(new Uint8Array(30).fill(5), 30);
    }
  }

  function inflate(input) {
    if (input.length < 6 || (input[0] & 0x0F) !== 8 || ((input[0] << 8) | input[1]) % 31 !== 0 || (input[1] & 0x20))
      throw new Error('not a zlib stream');
    let at = 2, bitBuffer = 0, bitCount = 0;
    let out = new Uint8Array(Math.max(1024, input.length * 4)), size = 0;
    // Past the end the input reads as zeros, for the look-ahead of the last codes; a stream
    // that needs more than that is cut short.
    const need = (bits) => {
      while (bitCount < bits) {
        if (at >= input.length + 4) throw new Error('cut short');
        if (at < input.length) bitBuffer |= input[at] << bitCount;
        at++;
        bitCount += 8;
      }
    };
    const take = (bits) => {
      need(bits);
      const value = bitBuffer & ((1 << bits) - 1);
      bitBuffer >>>= bits;
      bitCount -= bits;
      return value;
    };
    const symbol = (codes) => {
      need(MAX_BITS);
      const entry = codes.entries[bitBuffer & codes.mask];
      const length = entry & 15;
      if (!length) throw new Error('bad code');
      bitBuffer >>>= length;
      bitCount -= length;
      return entry >>> 4;
    };
    const room = (more) => {
      if (size + more <= out.length) return;
      let capacity = out.length * 2;
      while (capacity < size + more) capacity *= 2;
      const grown = new Uint8Array(capacity);
      grown.set(out.subarray(0, size));
      out = grown;
    };
    let last = 0;
    while (!last) {
      last = take(1);
      const type = take(2);
      if (type === 0) {
        bitBuffer = 0;   // to the byte boundary
        at -= bitCount >> 3;
        bitCount = 0;
        if (at + 4 > input.length) throw new Error('cut short');
        const length = input[at] | (input[at + 1] << 8);
        at += 4;
        if (at + length > input.length) throw new Error('cut short');
        room(length);
        out.set(input.subarray(at, at + length), size);
        size += length;
        at += length;
        continue;
      }
      let literals, distances;
      if (type === 1) {
        fixedTables();
        literals = fixedLiterals;
        distances = fixedDistances;
      } else if (type === 2) {
        const literalCount = take(5) + 257, distanceCount = take(5) + 1, codeCount = take(4) + 4;
        const codeLengths = new Uint8Array(19);
        for (let i = 0; i < codeCount; i++) codeLengths[CODE_ORDER[i]] = take(3);
        const codes = table(codeLengths, 19);
        const lengths = new Uint8Array(literalCount + distanceCount);
        for (let i = 0; i < lengths.length;) {
          const s = symbol(codes);
          if (s < 16) { lengths[i++] = s; continue; }
          let repeat, value = 0;
          if (s === 16) {
            if (!i) throw new Error('bad lengths');
            value = lengths[i - 1];
            repeat = 3 + take(2);
          } else if (s === 17) {
            repeat = 3 + take(3);
          } else {
            repeat = 11 + take(7);
          }
          if (i + repeat > lengths.length) throw new Error('bad lengths');
          lengths.fill(value, i, i + repeat);
          i += repeat;
        }
        literals = table(lengths.subarray(0, literalCount), literalCount);
        distances = table(lengths.subarray(literalCount), distanceCount);
      } else {
        throw new Error('bad block type');
      }
      // The symbols of a block, with the bit buffer topped up in place (at least 25 bits
      // after a refill: a code and its extra bits, or a distance code).
      const litEntries = literals.entries, litMask = literals.mask;
      const distEntries = distances.entries, distMask = distances.mask;
      for (;;) {
        if (bitCount < 15) need(25);
        let entry = litEntries[bitBuffer & litMask], length = entry & 15;
        if (!length) throw new Error('bad code');
        bitBuffer >>>= length;
        bitCount -= length;
        const s = entry >>> 4;
        if (s < 256) {
          if (size >= out.length) room(1);
          out[size++] = s;
          continue;
        }
        if (s === 256) break;
        const l = s - 257;
        if (l >= 29) throw new Error('bad length');
        let count = LENGTH_BASE[l];
        const lengthBits = LENGTH_EXTRA[l];
        if (lengthBits) {
          if (bitCount < lengthBits) need(25);
          count += bitBuffer & ((1 << lengthBits) - 1);
          bitBuffer >>>= lengthBits;
          bitCount -= lengthBits;
        }
        if (bitCount < 15) need(25);
        entry = distEntries[bitBuffer & distMask];
        length = entry & 15;
        if (!length) throw new Error('bad code');
        bitBuffer >>>= length;
        bitCount -= length;
        const d = entry >>> 4;
        if (d >= 30) throw new Error('bad distance');
        let distance = DIST_BASE[d];
        const distanceBits = DIST_EXTRA[d];
        if (distanceBits) {
          if (bitCount < distanceBits) need(25);
          distance += bitBuffer & ((1 << distanceBits) - 1);
          bitBuffer >>>= distanceBits;
          bitCount -= distanceBits;
        }
        if (distance > size) throw new Error('distance too far');
        room(count);
        if (count < 16) {
          for (let i = 0; i < count; i++, size++) out[size] = out[size - distance];
        } else if (distance === 1) {
          out.fill(out[size - 1], size, size + count);
          size += count;
        } else {
          // Whole periods of the match at a time, each copy twice the last: run data
          // repeats short patterns over long matches.
          for (let done = 0; done < count;) {
            const n = Math.min(distance + done - (done % distance), count - done);
            out.copyWithin(size + done, size - distance, size - distance + n);
            done += n;
          }
          size += count;
        }
      }
    }
    // The Adler-32 of the output ends the stream: a damaged block is refused, not shown.
    at -= bitCount >> 3;
    if (at + 4 > input.length) throw new Error('cut short');
    const expected = ((input[at] << 24) | (input[at + 1] << 16) | (input[at + 2] << 8) | input[at + 3]) >>> 0;
    let a = 1, b = 0;
    for (let i = 0; i < size;) {
      const stop = Math.min(size, i + 5552);   // sums stay below 2^53 between reductions
      for (; i < stop; i++) { a += out[i]; b += a; }
      a %= 65521;
      b %= 65521;
    }
    if ((((b << 16) | a) >>> 0) !== expected) throw new Error('bad checksum');
    return out.subarray(0, size);
  }

  return { inflate };
})();
