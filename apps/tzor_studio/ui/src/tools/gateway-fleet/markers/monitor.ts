// The Sent Marker Monitor's view of the history: each flow rule's latest marker, and the counts.
import type { MarkerRule } from "../../../prefs/records";
import { displayMarkerLabel, isDeliveredStatus } from "./engine";

export interface HistoryRowLike {
  marker_id: number | string;
  label: string;
  marker_code: number;
  status: string;
  created_ms: number;
  target_count: number;
  sent_by: string;
}

const bare = (label: string) =>
  displayMarkerLabel(label)
    .replace(/^Automatic: /, "")
    .toLowerCase();

// A row matches a rule by its label (the automatic prefix aside, any case) or by its code; the
// first match in history order is the rule's latest marker.
export function flowMarkers<R extends HistoryRowLike>(rules: readonly MarkerRule[], history: readonly R[]) {
  const latest = rules.map((rule) => ({
    rule,
    row: history.find((row) => bare(row.label) === bare(rule.label) || row.marker_code === rule.markerCode) ?? null,
  }));
  const matched = new Set(latest.map((l) => l.row).filter((r): r is R => r !== null));
  return {
    latest,
    delivered: latest.filter((l) => l.row !== null && isDeliveredStatus(l.row.status)).length,
    hidden: Math.max(0, history.length - matched.size),
    inFlow: (row: R) => matched.has(row),
  };
}
