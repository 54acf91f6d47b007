// Code the offline-tools benchmark loads into a blank page: the workbench (and the Serial
// Monitor) as the main window mounts them, with the fake bridge answering as the desktop does,
// and the floors: plain DOM tables filled from precomputed cells.
import { createRoot, type Root } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createFakeBridge, DESKTOP_DEFAULTS } from "../test/fake-bridge";
import { toolInfoOf, toolOf } from "../src/shell/registry";
import SerialMonitorTool from "../src/tools/serial-monitor/SerialMonitorTool";
import ZeroduVizavudozTool from "../src/tools/zerodu-vizavudoz/ZeroduVizavudozTool";

declare global {
  interface Window {
    __bench: Record<string, unknown>;
    __longest: number;
  }
}

const bridge = createFakeBridge({ handlers: { ...DESKTOP_DEFAULTS } });
bridge.install(window as unknown as { __tzorBridge?: unknown });
window.__longest = 0;
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
}).observe({ type: "longtask", buffered: false });

const frame = () => new Promise<number>((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
// The time the condition is on screen. It is checked in each frame's animation callback, before
// that frame's layout and paint, so once it holds the end of that same frame is the time: the
// floor's `frame()` after its synchronous draw ends at the same point of its frame.
async function until(done: () => boolean, limitMs = 20_000) {
  if (done()) return frame();
  const start = performance.now();
  for (;;) {
    const shown = await new Promise<number>((r) =>
      requestAnimationFrame(() => (done() ? setTimeout(() => r(performance.now()), 0) : r(0))),
    );
    if (shown > 0) return shown;
    if (performance.now() - start > limitMs) throw new Error("condition not met in time");
  }
}

// ---- batch results ----

const CACHE = {
  schema_version: 7,
  hybrid_mode: "m",
  session_id: "s",
  cache_identity: "i",
  cache_version: "v",
  created_at_unix_s: 1,
  updated_at_unix_s: 2,
};
function batchAnswer(n: number): string {
  const results = [];
  for (let i = 0; i < n; i += 1) {
    const ready = i % 3 !== 0;
    results.push({
      session_path: `/media/u/CARD/session_${String(i).padStart(4, "0")}.kvd`,
      session_id: `session_${i}`,
      status: i % 17 === 0 ? "failed" : "completed",
      cache_status: i % 2 === 0 ? "hit" : "miss",
      tzodatai_path: `/media/u/CARD/session_${i}.tzodatai`,
      tzodatai_exists: i % 17 !== 0,
      tzodatai_size_bytes: 800_000 + i,
      pelxon_open_dir: `/media/u/CARD/tzor_hybrid_output/session_${i}/pelxon_open`,
      handoff_status: ready ? "ready" : "incomplete",
      operator_status: i % 17 === 0 ? "failed" : ready ? "openable" : "openable_with_enrichment",
      total_elapsed_ms: 1_000 + ((i * 37) % 5_000),
      stage_durations_ms: {
        qc: 100 + (i % 50),
        raw_parity: 60,
        write_channel_bins: 12,
        pelxon_open_bundle: 30 + (i % 7),
      },
      selected_ecg_lead: "ECG",
      warnings: i % 5 === 0 ? ["Respiration cycle count is low"] : [],
      pelxon_cache_state: {
        ...CACHE,
        session_id: `session_${i}`,
        handoff_status: ready ? "ready" : "incomplete",
        scl_provenance: i % 4 === 0 ? "missing" : "true_scl",
        legacy_parity_missing_domains: i % 6 === 0 ? ["respiration"] : [],
        validation_warnings: i % 9 === 0 ? ["check lead"] : [],
        validation_errors: i % 23 === 0 ? ["bad frame"] : [],
        results_oracle_validated: i % 11 === 0,
        results_legacy_complete: i % 11 === 0,
        results_research_valid: i % 11 === 0,
      },
    });
  }
  return JSON.stringify({ total: n, completed: n - Math.ceil(n / 17), failed: Math.ceil(n / 17), results });
}

let root: Root | null = null;
function mount(node: JSX.Element) {
  root?.unmount();
  document.body.replaceChildren();
  const el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  const client = new QueryClient({ defaultOptions: { queries: { retry: 1, refetchOnWindowFocus: false } } });
  root.render(<QueryClientProvider client={client}>{node}</QueryClientProvider>);
}

const rows = () => document.querySelectorAll('table[aria-label="Batch results"] tbody tr');

async function workbenchBatch(n: number) {
  const text = batchAnswer(n);
  let release: (v: unknown) => void = () => {};
  bridge.handlers.hybrid_scan_removable_kvd = () => ({
    scannedAtUnixMs: Date.now(),
    drives: [],
    files: [
      {
        id: "f",
        label: "f",
        sessionPath: "/media/u/CARD/f.kvd",
        sourcePaths: ["/media/u/CARD/f.kvd"],
        mergeUsed: false,
        sizeBytes: 1,
        modifiedUnixS: 1,
        estimatedProcessingMs: 1,
        confidence: "High",
        routeLabel: "new",
        mountPoint: "/media/u/CARD",
      },
    ],
  });
  bridge.handlers.hybrid_get_progress = () => null;
  bridge.handlers.hybrid_batch_run = () => new Promise((r) => (release = r));
  localStorage.clear();
  const entry = toolOf("hybrid");
  mount(<ZeroduVizavudozTool tool={toolInfoOf(entry)} />);
  const process = () =>
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Process Selected") as
      HTMLButtonElement | undefined;
  await until(() => !!process() && !process()!.disabled);
  process()!.click();
  await until(() => bridge.calls.some((c) => c.cmd === "hybrid_batch_run"));
  window.__longest = 0;
  // When the rows are in the document, before the frame that lays them out and paints them: the
  // page's own work, apart from where the frames fall.
  let inDocument = 0;
  const watch = new MutationObserver(() => {
    if (inDocument === 0 && rows().length === 80) inDocument = performance.now();
  });
  watch.observe(document.body, { childList: true, subtree: true });
  const t0 = performance.now();
  // The desktop hands the page a fresh parse of the answer's JSON text.
  release(JSON.parse(text));
  const t1 = await until(() => rows().length === 80);
  watch.disconnect();
  const first = rows()[0].querySelector("td")?.textContent;
  const select = document.querySelector('select[title="Batch result sort order"]') as HTMLSelectElement;
  const t2 = performance.now();
  select.value = "elapsed";
  select.dispatchEvent(new Event("change", { bubbles: true }));
  const t3 = await until(() => rows()[0].querySelector("td")?.textContent !== first);
  const history = JSON.parse(localStorage.getItem("tzor.hybridWorkbench.recentResults.v1") ?? "[]").length;
  return {
    answerToTableMs: t1 - t0,
    answerToDocumentMs: inDocument - t0,
    sortMs: t3 - t2,
    longestTaskMs: window.__longest,
    history,
  };
}

// The floor: the same 80 rows of twelve cells, computed beforehand, drawn into a plain table.
function floorCells(n: number, order: "status" | "elapsed"): string[][] {
  const answer = JSON.parse(batchAnswer(n)) as {
    results: { session_path: string; operator_status: string; total_elapsed_ms: number }[];
  };
  const list = [...answer.results];
  if (order === "elapsed") list.sort((a, b) => b.total_elapsed_ms - a.total_elapsed_ms);
  else
    list.sort(
      (a, b) => a.operator_status.localeCompare(b.operator_status) || a.session_path.localeCompare(b.session_path),
    );
  return list
    .slice(0, 80)
    .map((e) => [
      e.session_path,
      e.operator_status,
      "-",
      "Ready",
      "Ready - compare later",
      "-",
      "hit",
      "ECG",
      "ready - 800000 bytes",
      "/pelxon_open",
      "Run QC 120 ms",
      "-",
    ]);
}

function drawTable(table: HTMLTableElement, cells: string[][]) {
  const body = document.createElement("tbody");
  for (const row of cells) {
    const tr = document.createElement("tr");
    for (const cell of row) {
      const td = document.createElement("td");
      td.textContent = cell;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  table.replaceChildren(body);
}

async function floorBatch(n: number) {
  root?.unmount();
  root = null;
  document.body.replaceChildren();
  const byStatus = floorCells(n, "status");
  const byElapsed = floorCells(n, "elapsed");
  const table = document.createElement("table");
  document.body.appendChild(table);
  await frame();
  const t0 = performance.now();
  drawTable(table, byStatus);
  const t1 = await frame();
  const t2 = performance.now();
  drawTable(table, byElapsed);
  const t3 = await frame();
  return { answerToTableMs: t1 - t0, sortMs: t3 - t2 };
}

// ---- serial monitor at the back end's cap ----

const CAP = 4_096;
const GROWTH = 20;
const WORDS = [
  "ble",
  "adv",
  "rssi=-61",
  "ecg",
  "frame",
  "ok",
  "seq",
  "imu",
  "tx",
  "queue",
  "0x3f",
  "batt=87%",
  "tick",
  "summary",
  "v4",
];
function lineText(seq: number): string {
  const length = 80 + ((seq * 53) % 121);
  let text = `[${String(seq).padStart(7, "0")}]`;
  for (let i = 0; text.length < length; i += 1) text += ` ${WORDS[(seq + i * 7) % WORDS.length]}`;
  return text.slice(0, length);
}
function serialAnswer(newest: number): string {
  const lines = [];
  for (let seq = Math.max(1, newest - CAP + 1); seq <= newest; seq += 1)
    lines.push({ seq, hostArrivalMs: 1_700_000_000_000 + seq * 10, text: lineText(seq) });
  return JSON.stringify({
    selectedPort: "/dev/ttyUSB0",
    baudRate: 115_200,
    connected: true,
    status: "Connected",
    lastError: null,
    logPath: "/tmp/serial.log",
    lineCount: newest,
    lines,
  });
}

// Answers made beforehand, so the page's own work is all a poll costs. "changed" moves to the
// next answer (20 new lines, the oldest 20 gone) on every poll; "same" repeats the last one.
const serial = { texts: [] as string[], at: 0, mode: "same" as "same" | "changed", polls: 0 };
function prepareSerial(polls: number) {
  serial.texts = Array.from({ length: polls + 1 }, (_, i) => serialAnswer(CAP + i * GROWTH));
  serial.at = 0;
  serial.polls = 0;
}
function nextSerialText(): string {
  serial.polls += 1;
  if (serial.mode === "changed" && serial.at < serial.texts.length - 1) serial.at += 1;
  return serial.texts[serial.at];
}

async function mountSerial(polls: number) {
  prepareSerial(polls);
  serial.mode = "same";
  bridge.handlers.serial_monitor_list_ports = () => [
    {
      portName: "/dev/ttyUSB0",
      displayName: "USB serial",
      portType: "usb",
      manufacturer: null,
      product: null,
      serialNumber: null,
      vid: null,
      pid: null,
    },
  ];
  bridge.handlers.serial_monitor_get_snapshot = () => JSON.parse(nextSerialText());
  mount(<SerialMonitorTool tool={toolInfoOf(toolOf("serial"))} />);
  await until(() => document.querySelectorAll('table[aria-label="Serial output"] tbody tr').length === CAP);
  window.__longest = 0;
}

// The floor: the same answers parsed and drawn into a plain table, row text by textContent.
function mountSerialFloor(polls: number) {
  root?.unmount();
  root = null;
  document.body.replaceChildren();
  prepareSerial(polls);
  serial.mode = "same";
  const table = document.createElement("table");
  document.body.appendChild(table);
  const draw = () => {
    const answer = JSON.parse(nextSerialText()) as { lines: { seq: number; text: string }[] };
    const body = document.createElement("tbody");
    for (const line of answer.lines) {
      const tr = document.createElement("tr");
      const a = document.createElement("td");
      a.textContent = String(line.seq);
      const b = document.createElement("td");
      b.textContent = line.text;
      tr.append(a, b);
      body.appendChild(tr);
    }
    table.replaceChildren(body);
  };
  draw();
  setInterval(draw, 500);
  window.__longest = 0;
}

const setSerialMode = (mode: "same" | "changed") => {
  serial.mode = mode;
  serial.polls = 0;
  window.__longest = 0;
};
const serialPolls = () => serial.polls;
const serialFirstSeq = () => document.querySelector("table tbody tr td")?.textContent ?? "";

window.__bench = {
  workbenchBatch,
  floorBatch,
  mountSerial,
  mountSerialFloor,
  setSerialMode,
  serialPolls,
  serialFirstSeq,
};
