// Data files that the tests bring to the page as a visitor would: a one-colour picture and a
// module that plays one steady tone, each as small as its format allows.
import { deflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const out = Buffer.alloc(12 + body.length);
  out.writeUInt32BE(body.length, 0);
  out.write(type, 4, 'latin1');
  body.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
  return out;
}

// An 8-bit RGB PNG of one colour.
export function plainPng(width, height, [r, g, b]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.alloc(1 + 3 * width);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + 3 * x);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The pitch of steadyToneXm(): C-4 plays its sample at 8363 Hz, 32 samples a cycle.
export const tonePitch = 8363 / 32;

// An XM module with one channel that holds one looped sine from its first row on.
export function steadyToneXm() {
  const bytes = [];
  const u8 = (v) => bytes.push(v & 255);
  const u16 = (v) => { u8(v); u8(v >> 8); };
  const u32 = (v) => { u16(v & 0xffff); u16(v >>> 16); };
  const text = (s, n) => { for (let i = 0; i < n; i++) u8(i < s.length ? s.charCodeAt(i) : 0); };
  text('Extended Module: ', 17);
  text('steady tone', 20);
  u8(0x1a);
  text('sprite web test', 20);
  u16(0x0104);
  u32(276);
  u16(1); u16(0); u16(1); u16(1); u16(1);  // orders, restart, channels, patterns, instruments
  u16(1); u16(6); u16(125);  // linear frequencies, speed, tempo
  for (let i = 0; i < 256; i++) u8(0);
  // The pattern: C-4 of instrument 1 on row 0, then 63 empty rows.
  const packed = [0x83, 49, 1, ...Array(63).fill(0x80)];
  u32(9); u8(0); u16(64); u16(packed.length);
  packed.forEach(u8);
  // The instrument: one sample, no envelopes.
  const start = bytes.length;
  u32(263); text('sine', 22); u8(0); u16(1); u32(40);
  while (bytes.length - start < 263) u8(0);
  const cycle = 32, cycles = 8, samples = cycle * cycles;
  u32(samples * 2); u32(0); u32(samples * 2);  // length, loop start, loop length in bytes
  u8(64); u8(0); u8(0x01 | 0x10); u8(128); u8(0); u8(0);  // volume, finetune, loop 16-bit, pan
  text('sine', 22);
  let previous = 0;
  for (let n = 0; n < samples; n++) {
    const value = Math.round(20000 * Math.sin((2 * Math.PI * n) / cycle));
    u16((value - previous) & 0xffff);
    previous = value;
  }
  return Buffer.from(bytes);
}
