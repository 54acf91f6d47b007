// Code the fleet rows benchmark loads into blank pages: the Devices table's own row builder,
// sort and row component against a floor that writes precomputed cell texts into a plain DOM
// table, and the study readiness writes at their caps against plain JSON writes.
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { DeviceTableRow } from "../src/tools/gateway-fleet/devices/DeviceTableRow";
import { DEVICE_ROW_WINDOW, DeviceGapRow } from "../src/tools/gateway-fleet/frame/DeviceTable";
import { isGap, useWindow } from "../src/ui/windowed";
import {
  buildFleetDeviceRows,
  sortFleetDeviceRows,
  type FleetDeviceInput,
  type FleetDeviceRow,
} from "../src/tools/gateway-fleet/devices/fleet-rows";
import type { StoredStudyProof, StudyMetadata } from "../src/tools/gateway-fleet/study/metadata";
import {
  createStudyReadinessStore,
  MAX_ENTRIES,
  MAX_PROOFS,
  MAX_SCOPES,
  PROOFS_KEY,
  READINESS_KEY,
  writeScopeProofs,
  type ScopeReadiness,
} from "../src/tools/gateway-fleet/study/stores";

declare global {
  interface Window {
    __bench: Record<string, unknown>;
  }
}

const T0 = 1_767_225_600_000;
const noop = () => undefined;

function devices(n: number, step: number): FleetDeviceInput[] {
  const now = T0 + step * 100;
  return Array.from({ length: n }, (_, i) => ({
    deviceId: i + 1,
    alias: `Core ${i + 1}`,
    transport: "ethernet",
    flags: (step + i) % 7 === 0 ? 5 : 4,
    lastSeenMs: now - ((step * 37 + i * 11) % 3000),
    lastSummarySeenMs: now - ((step * 41 + i * 13) % 3000),
    firstSeenMs: T0 - 60_000 - i * 1000,
    quality: 60 + ((step + i) % 40),
    hrBpm: 60 + ((step * 3 + i) % 50),
    hrValid: true,
    hrHeld: false,
    hrConfidence: 0.9,
    hrSource: "beat",
    contactQuality: 3,
    anomalyPct: (step + i) % 5,
    electrodeDetached: false,
    timeTrustState: "gateway_trusted",
    gatewayNtpSynced: true,
    gatewaySkewMs: 4,
  }));
}

let rowsUpdate: (() => void) | null = null;

// The Devices tab's table as it draws: the rows near the visible part of the page, the others as
// the space they take. Every row shown here changes on every update.
function BenchTable({ ids, rows }: { ids: readonly number[]; rows: ReadonlyMap<number, FleetDeviceRow> }) {
  const shown = useWindow({ keys: ids, ...DEVICE_ROW_WINDOW });
  return (
    <div className="overflow-x-auto">
      <table className="w-full text-sm">
        <tbody ref={shown.ref}>
          {shown.pieces.map((piece) => {
            if (isGap(piece)) return <DeviceGapRow key={`gap-${piece.before}`} height={piece.gap} />;
            const d = rows.get(piece.key);
            return d ? (
              <DeviceTableRow
                key={d.deviceId}
                device={d}
                selected={false}
                commandPending={false}
                liveEcgState="off"
                studyVerificationState="verified"
                onToggleSelected={noop}
                onFocusDevice={noop}
                onSendStart={noop}
                onSendStop={noop}
                onSendMarker={noop}
                onSendShutdown={noop}
                onSendTimeSet={noop}
                onToggleLiveEcg={noop}
              />
            ) : null;
          })}
        </tbody>
      </table>
    </div>
  );
}

// The tool side: every update rebuilds and sorts all rows and draws the table, as the Devices tab
// does. Sorted by id, the order never moves, so the list of ids keeps its identity, as the snapshot
// store keeps it.
function openRows(n: number) {
  const root =
    document.getElementById("root") ??
    document.body.appendChild(Object.assign(document.createElement("div"), { id: "root" }));
  const react = createRoot(root);
  let step = 0;
  let ids: number[] | null = null;
  const render = () => {
    const now = T0 + step * 100;
    const rows: FleetDeviceRow[] = sortFleetDeviceRows(buildFleetDeviceRows(devices(n, step), "Ethernet", now), {
      column: "deviceId",
      direction: "asc",
    });
    const order = (ids ??= rows.map((r) => r.deviceId));
    const byId = new Map(rows.map((r) => [r.deviceId, r]));
    flushSync(() => react.render(<BenchTable ids={order} rows={byId} />));
    step += 1;
  };
  render();
  rowsUpdate = render;
}

// The floor: the same cell texts, computed before the run, written into a plain table.
function openFloor(n: number, steps: number) {
  const texts: string[][][] = [];
  for (let s = 0; s <= steps; s++) {
    const now = T0 + s * 100;
    texts.push(
      buildFleetDeviceRows(devices(n, s), "Ethernet", now).map((r) => [
        String(r.deviceId),
        r.alias,
        r.status,
        r.activityState,
        r.lastSeenLabel,
        String(r.hrBpm ?? ""),
        String(Math.round(r.quality)),
        r.transportLabel,
      ]),
    );
  }
  const table = document.body.appendChild(document.createElement("table"));
  const cells = texts[0].map((row) => {
    const tr = table.appendChild(document.createElement("tr"));
    return row.map(() => tr.appendChild(document.createElement("td")));
  });
  let step = 0;
  const render = () => {
    const frame = texts[Math.min(step, steps)];
    for (let r = 0; r < frame.length; r++)
      for (let c = 0; c < frame[r].length; c++) cells[r][c].textContent = frame[r][c];
    step += 1;
  };
  render();
  rowsUpdate = render;
}

// Runs the updates at 10 Hz, recording the rAF intervals and the longest task meanwhile.
function runUpdates(count: number): Promise<{ p99FrameMs: number; longestTaskMs: number }> {
  const frames: number[] = [];
  let longest = 0;
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
  });
  observer.observe({ type: "longtask", buffered: false });
  let last = performance.now();
  let running = true;
  const onFrame = (t: number) => {
    frames.push(t - last);
    last = t;
    if (running) requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
  return new Promise((done) => {
    let n = 0;
    const timer = setInterval(() => {
      rowsUpdate?.();
      if (++n < count) return;
      clearInterval(timer);
      running = false;
      setTimeout(() => {
        observer.disconnect();
        const sorted = frames.slice(1).sort((a, b) => a - b);
        done({
          p99FrameMs: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))] ?? 0,
          longestTaskMs: longest,
        });
      }, 200);
    }, 100);
  });
}

function capRecords() {
  const meta = (s: number, d: number): StudyMetadata => ({
    subject: `P${s}-${d}`,
    study: "S1",
    session: "1",
    comment: "baseline",
    distance: "200",
  });
  const proof = (d: number): StoredStudyProof => ({
    deviceId: d,
    generation: 3,
    expectedFingerprint: "00555f86",
    observedFingerprint: "00555f86",
    currentSession: "1",
    protocol: "v2",
    controllerId: "network:192.168.7.1",
    ready: true,
    verifiedAtMs: T0,
  });
  return Array.from({ length: MAX_SCOPES }, (_, s) => {
    const record: ScopeReadiness = { metadataByDeviceId: {}, verifiedMetadataByDeviceId: {}, proofsByDeviceId: {} };
    for (let d = 1; d <= MAX_ENTRIES; d++) {
      record.metadataByDeviceId[String(d)] = meta(s, d);
      record.verifiedMetadataByDeviceId[String(d)] = meta(s, d);
    }
    for (let d = 1; d <= MAX_PROOFS; d++) record.proofsByDeviceId[String(d)] = proof(d);
    return { scope: `ethernet:192.168.${s}.1`, record };
  });
}

// One pass writes every scope once; both sides write the same objects to the same storage.
function readinessWrites(passes: number) {
  localStorage.clear();
  const records = capRecords();
  const store = createStudyReadinessStore(() => localStorage);
  const time = (run: () => void) => {
    const t = performance.now();
    for (let p = 0; p < passes; p++) run();
    return (performance.now() - t) / (passes * records.length);
  };
  const floorState: Record<string, ScopeReadiness> = {};
  const floorProofs: Record<string, Record<string, StoredStudyProof>> = {};
  const floor = () => {
    for (const { scope, record } of records) {
      floorState[scope] = record;
      floorProofs[scope] = record.proofsByDeviceId;
      localStorage.setItem(READINESS_KEY, JSON.stringify({ state: { readinessByScope: floorState }, version: 2 }));
      localStorage.setItem(PROOFS_KEY, JSON.stringify(floorProofs));
    }
  };
  const tool = () => {
    for (const { scope, record } of records) {
      store.getState().replaceReadiness(scope, record);
      writeScopeProofs(scope, record.proofsByDeviceId, localStorage);
    }
  };
  // Warm both, then alternate so drift of the machine hits both alike.
  floor();
  tool();
  let toolMs = 0;
  let floorMs = 0;
  for (let round = 0; round < 4; round++) {
    floorMs += time(floor);
    toolMs += time(tool);
  }
  return { toolMsPerWrite: toolMs / 4, floorMsPerWrite: floorMs / 4 };
}

function warmUp(count: number) {
  for (let i = 0; i < count; i++) rowsUpdate?.();
}

window.__bench = { openRows, openFloor, warmUp, runUpdates, readinessWrites };
