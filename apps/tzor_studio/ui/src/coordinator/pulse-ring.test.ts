// The recording dot's ring is an animated PNG the browser plays by itself: a broken chunk or a
// missing loop count would show a still disc or a ring that stops after one pulse.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";

const png = readFileSync(join(__dirname, "pulse-ring.png"));

function chunks(bytes: Buffer): { type: string; data: Buffer }[] {
  const out = [];
  let at = 8;
  while (at + 12 <= bytes.length) {
    const length = bytes.readUInt32BE(at);
    out.push({ type: bytes.toString("ascii", at + 4, at + 8), data: bytes.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  // A cut or padded file leaves bytes over, or runs past the end.
  expect(at).toBe(bytes.length);
  return out;
}

describe("the recording ring image", () => {
  const all = chunks(png);
  const side = all.find((c) => c.type === "IHDR")!.data.readUInt32BE(0);
  const controls = all.filter((c) => c.type === "fcTL").map((c) => c.data);
  const frames = all.filter((c) => c.type === "IDAT" || c.type === "fdAT");
  // Each frame's middle row of RGBA pixels (after its filter byte); a frame's data that does not
  // inflate is a broken file.
  const middles = frames.map((c, i) => {
    const rows = inflateSync(i === 0 ? c.data : c.data.subarray(4));
    const start = Math.floor(side / 2) * (side * 4 + 1) + 1;
    return rows.subarray(start, start + side * 4);
  });
  const alphas = (row: Buffer) => Array.from({ length: side }, (_, x) => row[x * 4 + 3]);

  it("is a well-formed animated PNG that loops for ever over 1.6 s", () => {
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(all[all.length - 1].type).toBe("IEND");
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
    const widths = middles.map((row) => alphas(row).filter((a) => a > 0).length);
    expect(widths[0]).toBeGreaterThanOrEqual(Math.floor(side / 3));
    expect(widths[0]).toBeLessThanOrEqual(Math.ceil(side / 3) + 1);
    // Until it has faded to nothing, each frame's disc is at least as wide as the one before.
    const shown = widths.slice(0, widths.indexOf(0) < 0 ? widths.length : widths.indexOf(0));
    expect(shown.length).toBeGreaterThan(frames.length * 0.75);
    for (let i = 1; i < shown.length; i += 1) expect(shown[i]).toBeGreaterThanOrEqual(shown[i - 1]);
    expect(Math.max(...shown)).toBeGreaterThanOrEqual(side - 2);
    const centre = (i: number) => alphas(middles[i])[side / 2];
    expect(centre(0)).toBe(Math.round(255 * 0.6));
    expect(centre(frames.length - 1)).toBeLessThan(10);
  });
});
