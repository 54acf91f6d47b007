// Core devices behind one network gateway, as the desktop reports them to the pages: the devices'
// recording state follows the recording commands they receive (idle until started, acquiring
// once a summary after "r" reports it, finalizing after "s" until the file is closed, then idle
// with the next finalize sequence), the snapshot carries what their summaries say, and markers are
// admitted by the gateway and acknowledged by the device at a later summary (queued while it
// records, refused as not recording otherwise), filling the store's marker ledger. The command
// lines themselves are answered by the scripted gateway of fake-gateway-lines.ts.
import { createFakeGatewayLines, type FakeGatewayLinesOptions } from "./fake-gateway-lines";

type Rec = Record<string, unknown>;

export interface FakeLedgerSeed {
  marker_id: number;
  device_id: number;
  marker_code: number;
  label: string;
  created_ms: number;
  // null: sent, not yet acknowledged; else the device's acknowledgement code.
  ack_status: number | null;
  // Sent but unacknowledged: the device's acknowledgement arrives this long after the page opens.
  ack_after_ms?: number;
}

export interface FakeGatewayFleetOptions extends FakeGatewayLinesOptions {
  // The snapshot the devices are laid into (session, API bind, gateways).
  snapshot: Rec;
  devices: number[];
  recording?: number[];
  // How long after a command the device's summary reports it.
  summaryLagMs?: number;
  // How long a stopped device finalizes its file.
  finalizeMs?: number;
  // When a device acknowledges a marker after admitting it; null: never.
  markerAckMs?: number | null;
  ledger?: FakeLedgerSeed[];
}

interface Device {
  id: number;
  // Each command as it reaches the device's summary: [time, "r" | "s"].
  commands: [number, "r" | "s"][];
  startRecording: boolean;
}

interface Delivery {
  marker_id: number;
  device_id: number;
  gw_id: number;
  first_sent_ms: number;
  last_sent_ms: number;
  retry_count: number;
  ack_ms: number | null;
  ack_status: number | null;
  // The device answers at this time (null: it never does).
  ackAt: number | null;
  // A seeded marker: the device answers this long after the page opened.
  ackAfterOpen?: number | null;
}

const FINALIZE_BASE_SEQ = 40;

export function createFakeGatewayFleet(options: FakeGatewayFleetOptions) {
  const lag = options.summaryLagMs ?? 400;
  const finalizeMs = options.finalizeMs ?? 1_500;
  const ackMs = options.markerAckMs === undefined ? 300 : options.markerAckMs;
  // The page's clock is installed after this script runs: the first answer starts the page's time.
  let opened: number | null = null;
  const openedAt = () => (opened ??= Date.now());
  const devices = new Map<number, Device>(
    options.devices.map((id) => [id, { id, commands: [], startRecording: (options.recording ?? []).includes(id) }]),
  );
  const session = (options.snapshot.session ?? {}) as Rec;
  const sessionId = typeof session.id === "number" ? session.id : 1;
  const events = new Map<number, Rec>();
  const deliveries = new Map<number, Delivery>();
  for (const m of options.ledger ?? []) {
    events.set(m.marker_id, {
      marker_id: m.marker_id,
      session_id: sessionId,
      created_ms: m.created_ms,
      issued_ms: m.created_ms,
      target_mode: "single",
      target_count: 1,
      marker_code: m.marker_code,
      label: m.label,
      sent_by: "tzor_studio",
      status: "pending",
    });
    const acked = m.ack_status !== null;
    deliveries.set(m.marker_id, {
      marker_id: m.marker_id,
      device_id: m.device_id,
      gw_id: 0,
      first_sent_ms: m.created_ms,
      last_sent_ms: m.created_ms,
      retry_count: 0,
      ack_ms: acked ? m.created_ms + 80 : null,
      ack_status: m.ack_status,
      ackAt: null,
      ackAfterOpen: acked ? null : (m.ack_after_ms ?? null),
    });
  }

  // What the device's latest summary says at time t.
  function state(d: Device, t: number) {
    let recording = d.startRecording;
    let finalizingUntil: number | null = null;
    let finalizeSeq = FINALIZE_BASE_SEQ;
    for (const [at, command] of d.commands) {
      if (at > t) break;
      if (command === "r") recording = true;
      else if (recording) {
        recording = false;
        finalizingUntil = at + finalizeMs;
        if (finalizingUntil <= t) {
          finalizeSeq += 1;
          finalizingUntil = null;
        }
      }
    }
    return { recording, finalizing: finalizingUntil !== null, finalizeSeq };
  }

  // The device answers an admitted marker at its next summary: code 1 while recording, 6 not.
  function settle(t: number) {
    for (const d of deliveries.values()) {
      if (d.ackAt === null && typeof d.ackAfterOpen === "number") d.ackAt = openedAt() + d.ackAfterOpen;
      if (d.ack_ms !== null || d.ackAt === null || d.ackAt > t) continue;
      const device = devices.get(d.device_id);
      d.ack_ms = d.ackAt;
      d.ack_status = device && state(device, d.ackAt).recording ? 1 : 6;
    }
    for (const [id, e] of events) {
      const d = deliveries.get(id);
      if (d?.ack_ms !== null && d?.ack_ms !== undefined)
        e.status = d.ack_status === 1 || d.ack_status === 2 ? "complete" : "failed";
    }
  }

  const base = ((options.snapshot.devices as Rec[] | undefined) ?? [])[0] ?? {};
  function snapshot(): Rec {
    const t = Date.now();
    openedAt();
    const list = [...devices.values()].map((d) => {
      const s = state(d, t);
      return {
        ...base,
        device_id: d.id,
        alias: null,
        transport: "ethernet",
        last_seen_ms: t,
        stale: false,
        sd_ok: true,
        acquiring: s.recording,
        status: s.finalizing ? "online_finalizing" : s.recording ? "online_acquiring" : "online_idle",
        flags: (s.recording ? 1 : 0) | 4 | (s.finalizing ? 32 : 0),
        finalize_seq: s.finalizeSeq,
        recording: { device_actual: s.recording ? "recording" : "idle", device_summary_at_ms: t },
      };
    });
    return { ...options.snapshot, devices: list };
  }

  const lines = createFakeGatewayLines(options);
  function sendGatewayCommand(args: Rec): Rec {
    const line = String(args.line ?? "").trim();
    const core = /^GWCORE1 SEND SINGLE (\d+) 0 ([0-9A-F]*)$/i.exec(line);
    if (!core) return lines(args);
    const d = devices.get(Number(core[1]));
    const command = new TextDecoder()
      .decode(new Uint8Array((core[2].match(/../g) ?? []).map((b) => parseInt(b, 16))))
      .trim()
      .toLowerCase();
    if (!d || (command !== "r" && command !== "s")) return lines(args);
    const t = Date.now();
    const already = command === "r" && state(d, t).recording;
    if (!already) d.commands.push([t + lag, command]);
    return createFakeGatewayLines({
      ...options,
      replies: { ...options.replies, R: already ? "ACQ_START_ALREADY_ACTIVE" : "ACQ_START_REQUESTED" },
    })(args);
  }

  function sendMarker(args: Rec): Rec {
    const t = Date.now();
    const markerId = Number(args.markerId);
    const device = Array.isArray(args.deviceIds) ? Number(args.deviceIds[0]) : 0;
    if (!Number.isInteger(markerId) || markerId <= 0)
      throw new Error("reliable marker delivery requires a non-zero marker_id");
    const label = String(args.label ?? "");
    if (!events.has(markerId)) {
      events.set(markerId, {
        marker_id: markerId,
        session_id: sessionId,
        created_ms: t,
        issued_ms: t,
        target_mode: "single",
        target_count: 1,
        marker_code: Number(args.markerCode),
        label,
        sent_by: String(args.sentBy ?? "desktop"),
        status: "pending",
      });
    }
    const known = deliveries.get(markerId);
    if (known) {
      known.last_sent_ms = t;
      known.retry_count += 1;
      if (known.ack_ms === null && ackMs !== null) known.ackAt = t + ackMs;
    } else {
      deliveries.set(markerId, {
        marker_id: markerId,
        device_id: device,
        gw_id: 0,
        first_sent_ms: t,
        last_sent_ms: t,
        retry_count: 0,
        ack_ms: null,
        ack_status: null,
        ackAt: ackMs === null ? null : t + ackMs,
      });
    }
    return {
      gateway_addr: "192.168.7.1:14631",
      gateway_target: "192.168.7.1:14631",
      id_source: "logical-stable",
      label,
      marker_id: markerId,
      status: "sent",
      target_count: 1,
    };
  }

  const publicDelivery = ({ ackAt: _ackAt, ackAfterOpen: _after, ...row }: Delivery) => row;

  return {
    handlers: {
      get_snapshot: () => snapshot(),
      send_gateway_command: sendGatewayCommand,
      send_marker: sendMarker,
      get_marker_history: (args: Rec) => {
        settle(Date.now());
        const wanted = typeof args.sessionId === "number" ? args.sessionId : null;
        return [...events.values()]
          .filter((e) => wanted === null || e.session_id === wanted)
          .sort((a, b) => Number(b.created_ms) - Number(a.created_ms));
      },
      get_marker_delivery: (args: Rec) => {
        settle(Date.now());
        const d = deliveries.get(Number(args.markerId));
        return d ? [publicDelivery(d)] : [];
      },
    } as Record<string, (args: Rec) => unknown>,
    markersSent: () => [...deliveries.values()].map(publicDelivery),
  };
}
