// One small HTTP client for the API's control routes, as the coordinator page uses them: request
// bodies with the operator's identity and a fresh idempotency key, and three error classes.
import { z, type ZodTypeAny } from "zod";
import { issuePath } from "../api/answer";
import { TimerState } from "../api/schemas/shell";
import { CoordStatus, FallbackDeviceList, type CoordDevice, type CoordStatus as CoordStatusT } from "./schemas";
import type { Stage } from "./stages";
import { newUuid } from "./uuid";

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
    message: string,
  ) {
    super(message);
    this.name = "ApiError";
  }
}

export class ParseError extends Error {
  constructor(
    readonly raw: unknown,
    message: string,
  ) {
    super(message);
    this.name = "ParseError";
  }
}

export class NotImplementedError extends Error {
  constructor(deviceId: number) {
    super(`recording endpoint not available (HTTP 404 on /v1/control/devices/${deviceId}/recording)`);
    this.name = "NotImplementedError";
  }
}

export interface ClientIdentity {
  client_id: string;
  client_name: string;
  client_role: "coordinator";
  client_platform: "web";
}

export function identityOf(operatorId: string, operatorName: string): ClientIdentity {
  return { client_id: operatorId, client_name: operatorName, client_role: "coordinator", client_platform: "web" };
}

export const STAGE_COMMAND: Record<Stage, string> = {
  preparation: "clear_stage",
  anticipation: "start_anticipation",
  active: "move_active",
  cooldown: "move_cooldown",
  offboarding: "move_offboarding",
};

const Identity = z.object({
  client_id: z.string().nullish(),
  client_name: z.string().nullish(),
  client_role: z.string().nullish(),
  client_platform: z.string().nullish(),
});

export const Acknowledgement = z.object({
  ok: z.boolean(),
  command: z.string(),
  device_id: z.number().int(),
  source: z.string().nullish(),
  client: Identity.nullish(),
  state: z.record(z.unknown()).nullish(),
});
export type Acknowledgement = z.infer<typeof Acknowledgement>;

export const RECORDING_STATUSES = [
  "confirmed",
  "intent_recorded_device_disagreed",
  "blocked_storage",
  "blocked_finalizing",
  "transport_timeout",
  "pending",
] as const;
export type RecordingStatusKind = (typeof RECORDING_STATUSES)[number];

const RecordingState = z
  .object({
    accepted: z.boolean().nullish(),
    recording: z.boolean().nullish(),
    source: z.string().nullish(),
    status: z.enum(RECORDING_STATUSES).nullish(),
    device_state: z.enum(["recording", "idle", "pending", "unknown"]).nullish(),
    acked_at_ms: z.number().int().nullish(),
    timeout_ms: z.number().int().nullish(),
    last_seen_ms: z.number().int().nullish(),
    gateway_request_id: z.number().int().nullish(),
    gateway_phase: z.string().nullish(),
    gateway_status: z.string().nullish(),
    gateway_result: z.string().nullish(),
    message: z.string().nullish(),
  })
  .passthrough();

export interface RecordingAnswer {
  status: RecordingStatusKind;
  recording: boolean;
  device_state: "recording" | "idle" | "pending" | "unknown";
  acked_at_ms: number | null;
  timeout_ms: number | null;
  last_seen_ms: number | null;
  gateway_request_id: number | null;
  gateway_phase: string | null;
  gateway_status: string | null;
  gateway_result: string | null;
  message: string;
}

const RecordingAck = Acknowledgement.extend({ state: RecordingState.nullish() }).transform((ack): RecordingAnswer => ({
  status: ack.state?.status ?? "pending",
  recording: ack.state?.recording ?? false,
  device_state: ack.state?.device_state ?? "unknown",
  acked_at_ms: ack.state?.acked_at_ms ?? null,
  timeout_ms: ack.state?.timeout_ms ?? null,
  last_seen_ms: ack.state?.last_seen_ms ?? null,
  gateway_request_id: ack.state?.gateway_request_id ?? null,
  gateway_phase: ack.state?.gateway_phase ?? null,
  gateway_status: ack.state?.gateway_status ?? null,
  gateway_result: ack.state?.gateway_result ?? null,
  message: ack.state?.message ?? "",
}));

const HealthAnswer = z.object({ ok: z.boolean() });

export interface FetchResponse {
  ok: boolean;
  status: number;
  text(): Promise<string>;
}
export type FetchLike = (
  url: string,
  init?: { method?: string; headers?: Record<string, string>; body?: string },
) => Promise<FetchResponse>;

export const RECORDING_WARNING =
  "[coordinator] Recording-control endpoint not found. Recording is likely device-controlled. Disabling recording toggles.";

export interface QuestionnaireMeta {
  questionnaire_id: string;
  status: string;
}

export class ControlClient {
  readonly base: string;
  private warnedRecording = false;

  constructor(
    base: string,
    readonly identity: ClientIdentity,
    private readonly fetchImpl: FetchLike = (url, init) => fetch(url, init),
    private readonly uuid: () => string = () => newUuid(),
    private readonly warn: (text: string) => void = (t) => console.warn(t),
  ) {
    this.base = base.replace(/\/+$/, "");
  }

  private async request<S extends ZodTypeAny>(
    method: "GET" | "POST",
    path: string,
    schema: S,
    body?: unknown,
  ): Promise<z.output<S>> {
    let response: FetchResponse;
    try {
      response = await this.fetchImpl(
        `${this.base}${path}`,
        body === undefined
          ? { method }
          : { method, headers: { "content-type": "application/json" }, body: JSON.stringify(body) },
      );
    } catch (error) {
      throw new ApiError(0, null, `network error: ${error instanceof Error ? error.message : String(error)}`);
    }
    let text: string;
    try {
      text = await response.text();
    } catch (error) {
      throw new ApiError(0, null, `network error: ${error instanceof Error ? error.message : String(error)}`);
    }
    let parsed: unknown = {};
    if (text !== "") {
      try {
        parsed = JSON.parse(text);
      } catch (error) {
        throw new ParseError(
          text,
          `invalid JSON in response: ${error instanceof Error ? error.message : String(error)}`,
        );
      }
    }
    if (!response.ok) throw new ApiError(response.status, parsed, `HTTP ${response.status} on ${path}`);
    const result = schema.safeParse(parsed);
    if (!result.success) {
      const issue = result.error.issues[0];
      const where = issuePath(issue.path);
      throw new ParseError(parsed, `response validation failed: ${where === "" ? "" : `${where}: `}${issue.message}`);
    }
    return result.data;
  }

  private body(fields: Record<string, unknown>, key?: string) {
    return { ...fields, client: this.identity, idempotency_key: key ?? this.uuid() };
  }

  health(): Promise<boolean> {
    return this.request("GET", "/health", HealthAnswer).then((a) => a.ok);
  }

  status(): Promise<CoordStatusT> {
    return this.request("GET", "/v1/control/status", CoordStatus);
  }

  deviceList(): Promise<CoordDevice[]> {
    return this.request("GET", "/v1/devices", FallbackDeviceList);
  }

  assignWearer(deviceId: number, fields: Record<string, unknown>, key?: string): Promise<Acknowledgement> {
    return this.request("POST", `/v1/control/devices/${deviceId}/wearer`, Acknowledgement, this.body(fields, key));
  }

  moveStage(deviceId: number, stage: Stage, key?: string): Promise<Acknowledgement> {
    return this.request(
      "POST",
      "/v1/control/command",
      Acknowledgement,
      this.body({ command: STAGE_COMMAND[stage], device_id: deviceId }, key),
    );
  }

  confirmMain(deviceId: number, key?: string): Promise<Acknowledgement> {
    return this.request(
      "POST",
      "/v1/control/command",
      Acknowledgement,
      this.body({ command: "confirm_main", device_id: deviceId }, key),
    );
  }

  saveQuestionnaire(
    deviceId: number,
    questionnaire: Record<string, unknown>,
    meta?: QuestionnaireMeta,
    answerFields?: Record<string, unknown>,
  ): Promise<Acknowledgement> {
    const fields: Record<string, unknown> = { questionnaire };
    if (meta) {
      fields.questionnaire_id = meta.questionnaire_id;
      fields.status = meta.status;
    }
    if (answerFields !== undefined) fields.answer_fields = answerFields;
    return this.request("POST", `/v1/control/devices/${deviceId}/questionnaire`, Acknowledgement, this.body(fields));
  }

  async setRecording(deviceId: number, recording: boolean): Promise<RecordingAnswer> {
    try {
      return await this.request(
        "POST",
        `/v1/control/devices/${deviceId}/recording`,
        RecordingAck,
        this.body({ recording }),
      );
    } catch (error) {
      if (error instanceof ApiError && error.status === 404) {
        if (!this.warnedRecording) {
          this.warnedRecording = true;
          this.warn(RECORDING_WARNING);
        }
        throw new NotImplementedError(deviceId);
      }
      throw error;
    }
  }

  // The shared countdown outside the desktop: the API's own timer routes.
  timerStart(durationMs: number) {
    return this.request("POST", "/v1/timer/start", TimerState, { duration_ms: durationMs });
  }

  timerStop() {
    return this.request("POST", "/v1/timer/stop", TimerState, {});
  }

  timerState() {
    return this.request("GET", "/v1/timer/state", TimerState);
  }
}
