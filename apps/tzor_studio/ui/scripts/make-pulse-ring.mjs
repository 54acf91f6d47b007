// Writes src/coordinator/pulse-ring.png: the recording dot's pulsing ring as an animated PNG, a
// red disc growing from 10 to 30 px (ease-out) while it fades, over 1.6 s, looping.
//
// An animated image is advanced by the compositor alone. The same ring as a CSS animation made the
// main thread restyle it on every frame the board drew, which on a busy board was the largest
// single cost of a snapshot. Drawn at twice its size so it stays sharp on high-density screens.
//
//   node scripts/make-pulse-ring.mjs
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const SIDE = 60; // pixels; shown at 30 CSS px
const FRAMES = 80; // 20 ms each
const PERIOD_MS = 1600;
const COLOUR = [239, 68, 68];
const ALPHA = 0.6;
const SUB = 4; // samples per pixel edge, for the disc's soft edge

// CSS's ease-out, cubic-bezier(0, 0, 0.58, 1): progress at time fraction t.
function easeOut(t) {
  const x = (m) => 3 * (1 - m) * m * m * 0.58 + m ** 3;
  const y = (m) => 3 * (1 - m) * m * m + m ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i += 1) {
    const mid = (lo + hi) / 2;
    if (x(mid) < t) lo = mid;
    else hi = mid;
  }
  return y((lo + hi) / 2);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}
function u32s(...values) {
  const b = Buffer.alloc(values.length * 4);
  values.forEach((v, i) => b.writeUInt32BE(v, i * 4));
  return b;
}

function frame(progress) {
  const radius = (SIDE / 6) * (1 + 2 * progress);
  const alpha = ALPHA * (1 - progress);
  const centre = SIDE / 2;
  const rows = Buffer.alloc(SIDE * (SIDE * 4 + 1));
  for (let y = 0; y < SIDE; y += 1) {
    const row = y * (SIDE * 4 + 1);
    for (let x = 0; x < SIDE; x += 1) {
      let inside = 0;
      for (let sy = 0; sy < SUB; sy += 1)
        for (let sx = 0; sx < SUB; sx += 1) {
          const dx = x + (sx + 0.5) / SUB - centre;
          const dy = y + (sy + 0.5) / SUB - centre;
          if (dx * dx + dy * dy <= radius * radius) inside += 1;
        }
      const at = row + 1 + x * 4;
      rows[at] = COLOUR[0];
      rows[at + 1] = COLOUR[1];
      rows[at + 2] = COLOUR[2];
      rows[at + 3] = Math.round((255 * alpha * inside) / (SUB * SUB));
    }
  }
  return deflateSync(rows, { level: 9 });
}

const parts = [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])];
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(SIDE, 0);
ihdr.writeUInt32BE(SIDE, 4);
ihdr[8] = 8; // bit depth
ihdr[9] = 6; // RGBA
parts.push(chunk("IHDR", ihdr));
parts.push(chunk("acTL", u32s(FRAMES, 0))); // 0 plays: loop for ever
let sequence = 0;
for (let f = 0; f < FRAMES; f += 1) {
  const control = Buffer.alloc(26);
  control.writeUInt32BE(sequence++, 0);
  control.writeUInt32BE(SIDE, 4);
  control.writeUInt32BE(SIDE, 8);
  control.writeUInt32BE(0, 12);
  control.writeUInt32BE(0, 16);
  control.writeUInt16BE(PERIOD_MS / FRAMES, 20); // delay numerator
  control.writeUInt16BE(1000, 22); // delay denominator: milliseconds
  control[24] = 1; // dispose to transparent
  control[25] = 0; // replace, not blend
  parts.push(chunk("fcTL", control));
  const data = frame(easeOut(f / FRAMES));
  if (f === 0) parts.push(chunk("IDAT", data));
  else parts.push(chunk("fdAT", Buffer.concat([u32s(sequence++), data])));
}
parts.push(chunk("IEND", Buffer.alloc(0)));

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(ui, "src", "coordinator", "pulse-ring.png");
writeFileSync(out, Buffer.concat(parts));
console.log(`${out}: ${Buffer.concat(parts).length} bytes`);
