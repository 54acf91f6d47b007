// A scripted network gateway behind the fake bridge's `send_gateway_command`: it answers each
// line the way the desktop returns a gateway's datagrams: configuration acknowledgements as
// `responses`, the core command statuses (submitted, ack, result) as `statuses`, all with the
// snake_case fields of the wire records.

export interface FakeGatewayLinesOptions {
  // The controller the statuses name.
  controllerId?: string;
  // Replies a device gives to a command text (upper case); anything else answers "OK <text>".
  replies?: Record<string, string>;
  // The selected-devices value the gateway echoes, instead of the one it was sent.
  routingEcho?: string;
  // The gateway refuses the selected devices: the acknowledgement's status and message.
  routingRefusal?: { status: string; message: string };
  // Devices that never answer: their lines get no statuses.
  silentDevices?: number[];
}

type Rec = Record<string, unknown>;

function decodeHex(hex: string): string {
  const bytes = new Uint8Array((hex.match(/../g) ?? []).map((b) => parseInt(b, 16)));
  return new TextDecoder().decode(bytes);
}

function defaultReply(command: string): string {
  const upper = command.trim().toUpperCase();
  if (upper === "R") return "ACQ_START_REQUESTED";
  if (upper === "S") return "ACQ_STOP_REQUESTED";
  return `OK ${command.trim()}`;
}

export function createFakeGatewayLines(options: FakeGatewayLinesOptions = {}) {
  const controller = options.controllerId ?? "network:192.168.7.1";
  const silent = new Set(options.silentDevices ?? []);
  let requestId = 4100;

  return (args: Rec): Rec => {
    const line = String(args.line ?? "").trim();
    const answer = (responses: Rec[], statuses: Rec[]) => ({
      controller_id: controller,
      line,
      response_count: responses.length,
      responses,
      status_count: statuses.length,
      statuses,
      transport: "network_udp",
    });
    const now = Date.now();
    const selected = /^GWCFG1 SET SELECTED_DEVICES\s+(.*)$/i.exec(line);
    if (selected) {
      const value = options.routingEcho ?? selected[1].trim();
      const count = value.split(",").filter((v) => v.trim() !== "").length;
      if (options.routingRefusal) {
        return answer(
          [
            {
              kind: "gateway_config_ack",
              setting: "selected_devices",
              value,
              status: options.routingRefusal.status,
              message: options.routingRefusal.message,
              selected_count: 0,
              ts_ms: now,
            },
          ],
          [],
        );
      }
      return answer(
        [
          {
            kind: "gateway_config_ack",
            setting: "selected_devices",
            value,
            status: "ok",
            message: `Gateway selected ${count} ${count === 1 ? "device" : "devices"}.`,
            selected_count: count,
            ts_ms: now,
          },
        ],
        [],
      );
    }
    if (/^GWCFG1 CLEAR SELECTED_DEVICES/i.test(line)) {
      return answer(
        [
          {
            kind: "gateway_config_ack",
            setting: "selected_devices",
            value: "",
            status: "ok",
            message: "Gateway cleared selected devices.",
            selected_count: 0,
            ts_ms: now,
          },
        ],
        [],
      );
    }
    const backhaul = /^GWCFG1 SET BACKHAUL_MODE\s+(\S+)/i.exec(line);
    if (backhaul) {
      return answer(
        [
          {
            kind: "gateway_config_ack",
            setting: "backhaul_mode",
            value: backhaul[1].toLowerCase(),
            status: "ok",
            message: `Gateway accepted ${backhaul[1].toLowerCase()} backhaul mode.`,
            supported_modes: "wifi,ethernet,dual",
            ts_ms: now,
          },
        ],
        [],
      );
    }
    const core = /^GWCORE1 SEND (SINGLE|GROUP|ALL) (\d+) (\d+) ([0-9A-F]*)$/i.exec(line);
    if (!core) return answer([], []);
    const mode = core[1].toLowerCase();
    const command = decodeHex(core[4]);
    const expected = Array.isArray(args.expectedDeviceIds) ? (args.expectedDeviceIds as number[]) : [Number(core[2])];
    const statuses = expected
      .filter((d) => !silent.has(d))
      .flatMap((device, i): Rec[] => {
        requestId += 1;
        const common = {
          kind: "gateway_core_command_status",
          request_id: requestId,
          target_mode: mode,
          target_device_id: mode === "single" ? device : 0,
          target_group_id: mode === "group" ? Number(core[3]) : 0,
          command_len: new TextEncoder().encode(command).length,
          controller_id: controller,
        };
        const reply = options.replies?.[command.trim().toUpperCase()] ?? defaultReply(command);
        return [
          {
            ...common,
            status: "sent",
            phase: "submitted",
            source_device_id: 0,
            ts_ms: now + 4 * i,
            message: `gateway accepted command for device ${device}`,
          },
          {
            ...common,
            status: "accepted",
            phase: "ack",
            source_device_id: device,
            ts_ms: now + 4 * i + 20,
            message: `core transport ACK from device ${device}: accepted`,
          },
          {
            ...common,
            status: "ok",
            phase: "result",
            source_device_id: device,
            ts_ms: now + 4 * i + 55,
            message: `core command result from device ${device}: ok (${reply})`,
          },
        ];
      });
    return answer([], statuses);
  };
}
