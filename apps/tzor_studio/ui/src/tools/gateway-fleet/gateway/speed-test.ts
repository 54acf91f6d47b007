// The gateway speed test: the progress of its setup sweep as the back end reports it, the progress
// left at the end, and the texts of the result panel.
import type { z } from "zod";
import type { SpeedTest, SpeedTestProgress } from "../../../api/schemas/devices";

export type SpeedTestResult = z.infer<typeof SpeedTest>;

export const STARTING_PROGRESS: SpeedTestProgress = {
  stage: "starting",
  setup_label: "starting",
  current_index: 0,
  total: 0,
  packet_size_bytes: 0,
  summary: "Starting gateway speed-test setup sweep...",
  trial: null,
};

export function finishedProgress(result: SpeedTestResult): SpeedTestProgress {
  const n = result.trials.length;
  return {
    stage: "complete",
    setup_label: result.best_setup_label ?? "",
    current_index: n,
    total: n,
    packet_size_bytes: result.packet_size_bytes ?? 0,
    summary: result.summary,
    trial: null,
  };
}

export const speedTestNote = (result: SpeedTestResult) =>
  `${result.success ? "Gateway speed test" : "Gateway speed test failed"}: ${result.summary}`;

// The bar never shrinks below 5 % so a running sweep is always visible.
export function progressPercent(p: SpeedTestProgress): number {
  const share = p.total > 0 ? (p.current_index / p.total) * 100 : 0;
  return Math.min(100, Math.max(5, share));
}

const fixed = (v: number | null | undefined, digits: number) =>
  typeof v === "number" && Number.isFinite(v) ? v.toFixed(digits) : "-";

export function trialLine(t: NonNullable<SpeedTestProgress["trial"]>): string[] {
  return [
    `${fixed(t.download_mbps, 2)} Mbps`,
    `${t.received_packets}/${t.sent_packets} packets`,
    `loss ${fixed(t.loss_percent, 1)}%`,
  ];
}

export function resultRows(r: SpeedTestResult): [string, string][] {
  const best = r.best_setup_label ?? `${r.packet_size_bytes ?? "-"}B`;
  return [
    ["Throughput", `gateway→app ${fixed(r.download_mbps, 2)} Mbps · gateway sent ${fixed(r.roundtrip_mbps, 2)} Mbps`],
    [
      "Packets",
      `${r.received_packets ?? "-"}/${r.sent_packets ?? "-"} stream packets · loss ${fixed(r.loss_percent, 1)}%`,
    ],
    ["Mode", "gateway UDP stream, not round-trip ping"],
    ["Test", `best ${best} · ${r.stable ? "stable" : "not stable"}`],
  ];
}
