import { describe, expect, it } from "vitest";
import {
  finishedProgress,
  progressPercent,
  resultRows,
  speedTestNote,
  STARTING_PROGRESS,
  trialLine,
  type SpeedTestResult,
} from "./speed-test";

const trial = {
  setup_label: "512 B",
  download_mbps: 12.345,
  received_packets: 990,
  sent_packets: 1000,
  loss_percent: 1.04,
  stable: false,
};
const result = (patch: Partial<SpeedTestResult> = {}): SpeedTestResult => ({
  success: true,
  summary: "UDP stream 1024 B: 30.1 Mbit/s",
  download_mbps: 30.1,
  roundtrip_mbps: null,
  received_packets: 360,
  sent_packets: 362,
  loss_percent: 0.55,
  packet_size_bytes: 1024,
  best_setup_label: "1024 B",
  stable: true,
  trials: [trial, { ...trial, setup_label: "1024 B", stable: true }],
  ...patch,
});

describe("gateway speed test", () => {
  it.each([
    ["the start", STARTING_PROGRESS, 5],
    ["the first of four", { ...STARTING_PROGRESS, current_index: 1, total: 4 }, 25],
    ["a tiny share", { ...STARTING_PROGRESS, current_index: 1, total: 40 }, 5],
    ["past the end", { ...STARTING_PROGRESS, current_index: 5, total: 4 }, 100],
  ])("the progress bar at %s", (_name, progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });

  it("ends the progress at the best setup with every trial counted", () => {
    expect(finishedProgress(result())).toEqual({
      stage: "complete",
      setup_label: "1024 B",
      current_index: 2,
      total: 2,
      packet_size_bytes: 1024,
      summary: "UDP stream 1024 B: 30.1 Mbit/s",
      trial: null,
    });
  });

  it("writes the result panel, naming the packet size when no setup was best", () => {
    expect(resultRows(result())).toEqual([
      ["Throughput", "gateway→app 30.10 Mbps · gateway sent - Mbps"],
      ["Packets", "360/362 stream packets · loss 0.6%"],
      ["Mode", "gateway UDP stream, not round-trip ping"],
      ["Test", "best 1024 B · stable"],
    ]);
    expect(resultRows(result({ best_setup_label: null, stable: false })).at(-1)).toEqual([
      "Test",
      "best 1024B · not stable",
    ]);
    expect(trialLine(trial)).toEqual(["12.35 Mbps", "990/1000 packets", "loss 1.0%"]);
  });

  it("notes a failed sweep as failed", () => {
    expect(speedTestNote(result())).toBe("Gateway speed test: UDP stream 1024 B: 30.1 Mbit/s");
    expect(speedTestNote(result({ success: false, summary: "no packets" }))).toBe(
      "Gateway speed test failed: no packets",
    );
  });
});
