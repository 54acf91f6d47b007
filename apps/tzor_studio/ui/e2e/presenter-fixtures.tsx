// A fixture page of the presenter's ECG trend graph in its box, given the space a row leaves it:
// one device with ten seconds of raw ECG samples ending now, drawn by the canvas the presenter
// screen draws it with, from a source that always reads that device at that time.
import {
  EcgTrendBox,
  TrendCanvas,
  type GraphLook,
  type GraphSettings,
  type GraphSource,
} from "../src/presenter/TrendGraph";
import { device, series } from "../src/presenter/test-fixtures";

const NOW = Date.parse("2026-01-01T00:00:00Z");
const SETTINGS: GraphSettings = {
  metric: "hr_bpm",
  smoothing: 1,
  lineWidth: 2,
  autoScale: true,
  lockAcross: false,
  paddingPct: 10,
  scaleMin: 0,
  scaleMax: 1,
  colorStart: "#22c55e",
  colorEnd: "#38bdf8",
  areaFill: false,
};
const LOOK: GraphLook = {
  windowSec: 30,
  guides: true,
  yLabels: true,
  currentDot: true,
  infoOverlays: false,
  labelSizePx: 14,
  labels: false,
  rateHz: 250,
  motionScaleMax: 1,
};

const DEVICE = device({
  points: series(2500, NOW - 10_000, 4, (i) => ({ ecg_raw_sample: Math.round(400 * Math.sin(i / 8)) })),
});
const SOURCE: GraphSource = {
  device: () => DEVICE,
  now: () => NOW,
  rateHz: () => LOOK.rateHz ?? 0,
  locked: () => null,
};

export function EcgTrendFixture({ width, height }: { width: number; height: number }) {
  return (
    <div style={{ width, height }} data-testid="row-space">
      <EcgTrendBox>
        <TrendCanvas source={SOURCE} settings={SETTINGS} look={LOOK} ecgTrend />
      </EcgTrendBox>
    </div>
  );
}
