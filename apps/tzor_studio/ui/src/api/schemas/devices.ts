// Answers of the device and gateway commands: gateway command lines, the direct link, the serial
// monitor and the time setting.
import { z } from "zod";
import { bool, int, nullableNum, nullableStr, num, str } from "./common";

// What the page reads: the statuses and the replies. The back end also names the controller (null
// when it found no direct link and no reply), the line and the counts; none of them is read.
export const GatewayCommandResult = z.object({
  statuses: z.array(z.record(z.unknown())),
  responses: z.array(z.record(z.unknown())),
  controller_id: nullableStr,
  line: nullableStr,
  transport: nullableStr,
  status_count: nullableNum,
  response_count: nullableNum,
});

export const DirectLink = z.object({ interface_name: str, host_ipv4: str, gateway_ipv4: str }).nullable();
export const DirectLinkPing = z.object({ success: bool, gateway_ipv4: nullableStr, summary: str });

export const SpeedTrial = z.object({
  setup_label: str,
  download_mbps: num,
  received_packets: num,
  sent_packets: num,
  loss_percent: num,
  stable: bool,
});
export const SpeedTest = z.object({
  success: bool,
  summary: str,
  download_mbps: nullableNum,
  roundtrip_mbps: nullableNum,
  received_packets: nullableNum,
  sent_packets: nullableNum,
  loss_percent: nullableNum,
  packet_size_bytes: nullableNum,
  best_setup_label: nullableStr,
  stable: z.boolean().nullish(),
  trials: z.array(SpeedTrial),
});

// The `gateway/speed-test-progress` event, one per step of the setup sweep.
export const SpeedTestProgress = z.object({
  stage: str,
  setup_label: str,
  current_index: num,
  total: num,
  packet_size_bytes: num,
  summary: str,
  trial: SpeedTrial.nullish(),
});
export type SpeedTestProgress = z.infer<typeof SpeedTestProgress>;

export const SerialLine = z.object({ seq: int, hostArrivalMs: num, text: str });
export const SerialSnapshot = z.object({
  selectedPort: nullableStr,
  baudRate: num,
  connected: bool,
  status: str,
  lastError: nullableStr,
  logPath: nullableStr,
  lineCount: num,
  lines: z.array(SerialLine),
});
export type SerialSnapshot = z.infer<typeof SerialSnapshot>;

// The lines after a read position, with the buffer's window: whether lines were lost between.
export const SerialLinesSince = SerialSnapshot.extend({
  oldestSeq: nullableNum,
  newestSeq: nullableNum,
  droppedBeforeAfterSeq: bool,
});
export type SerialLinesSince = z.infer<typeof SerialLinesSince>;

export const SerialPort = z.object({
  portName: str,
  displayName: str,
  portType: str,
  manufacturer: nullableStr,
  product: nullableStr,
  serialNumber: nullableStr,
  vid: nullableNum,
  pid: nullableNum,
});
export const SerialPorts = z.array(SerialPort);
export type SerialPort = z.infer<typeof SerialPort>;

// The local API's answer to a device or gateway time-set request: the dialogs close on it and
// read none of its members.
export const TimeSetResponse = z.object({});
