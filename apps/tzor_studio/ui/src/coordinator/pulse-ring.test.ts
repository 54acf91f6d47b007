// The recording dot's ring is an animated PNG the browser plays by itself: a broken chunk or a
// missing loop count would show a still disc or a ring that stops after one pulse.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";

const png = readFileSync(join(__dirname, "pulse-ring.png"));

interface Chunk {
  type: string;
  data: Buffer;
  crcOk: boolean;
}

function chunks(bytes: Buffer): Chunk[] {
  const out: Chunk[] = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("ascii", at + 4, at + 8);
    const body = bytes.subarray(at + 4, at + 8 + length);
    let c = 0xffffffff;
    for (const b of body) {
      c ^= b;
      for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    out.push({
      type,
      data: bytes.subarray(at + 8, at + 8 + length),
      crcOk: (c ^ 0xffffffff) >>> 0 === bytes.readUInt32BE(at + 8 + length),
    });
    at += 12 + length;
  }
  return out;
}

// Opaque pixels across the middle row of a frame's RGBA rows: the disc's diameter in pixels.
function discWidth(deflated: Buffer, side: number): number {
  const rows = inflateSync(deflated);
  const row = Math.floor(side / 2) * (side * 4 + 1);
  let n = 0;
  for (let x = 0; x < side; x += 1) if (rows[row + 1 + x * 4 + 3] > 0) n += 1;
  return n;
}

describe("the recording ring image", () => {
  const all = chunks(png);
  const header = all.find((c) => c.type === "IHDR")!.data;
  const side = header.readUInt32BE(0);
  const controls = all.filter((c) => c.type === "fcTL").map((c) => c.data);
  const frames = all.filter((c) => c.type === "IDAT" || c.type === "fdAT");

  it("is a well-formed animated PNG that loops for ever over 1.6 s", () => {
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(all.every((c) => c.crcOk)).toBe(true);
    expect(all.map((c) => c.type).indexOf("acTL")).toBeLessThan(all.map((c) => c.type).indexOf("IDAT"));
    const animation = all.find((c) => c.type === "acTL")!.data;
    expect(animation.readUInt32BE(4)).toBe(0);
    expect(animation.readUInt32BE(0)).toBe(controls.length);
    expect(frames.length).toBe(controls.length);
    const total = controls.reduce((ms, c) => ms + (1000 * c.readUInt16BE(20)) / (c.readUInt16BE(22) || 100), 0);
    expect(total).toBeCloseTo(1600, 5);
    // Sequence numbers run through frame controls and frame data without a gap.
    const sequence = all.filter((c) => c.type === "fcTL" || c.type === "fdAT").map((c) => c.data.readUInt32BE(0));
    expect(sequence).toEqual(sequence.map((_, i) => i));
  });

  it("grows the disc from a third of its side to the whole of it, fading out", () => {
    const data = (i: number) => (i === 0 ? frames[0].data : frames[i].data.subarray(4));
    const widths = frames.map((_, i) => discWidth(data(i), side));
    expect(widths[0]).toBeGreaterThanOrEqual(Math.floor(side / 3));
    expect(widths[0]).toBeLessThanOrEqual(Math.ceil(side / 3) + 1);
    // Until it has faded to nothing, each frame's disc is at least as wide as the one before.
    const shown = widths.slice(0, widths.indexOf(0) < 0 ? widths.length : widths.indexOf(0));
    expect(shown.length).toBeGreaterThan(frames.length * 0.75);
    for (let i = 1; i < shown.length; i += 1) expect(shown[i]).toBeGreaterThanOrEqual(shown[i - 1]);
    expect(Math.max(...shown)).toBeGreaterThanOrEqual(side - 2);
    const alphaAtCentre = (i: number) =>
      inflateSync(data(i))[Math.floor(side / 2) * (side * 4 + 1) + 1 + (side / 2) * 4 + 3];
    expect(alphaAtCentre(0)).toBe(Math.round(255 * 0.6));
    expect(alphaAtCentre(frames.length - 1)).toBeLessThan(10);
  });
});
