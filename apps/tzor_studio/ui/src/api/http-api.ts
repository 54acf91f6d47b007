// Readers of the studio's HTTP API and of its `/v1/stream` socket, each answer parsed by its
// schema (./schemas/api). A browser page has no desktop commands and reads these instead.
import { parseAnswer, AnswerShapeError } from "./answer";
import { z } from "zod";
import { ControlStatus, Health, STREAM_DOCUMENTS, type StreamDocument, type StreamKind } from "./schemas/api";

const StreamKindOf = z.object({ kind: z.string() });

export type Fetch = (
  url: string,
  init?: { signal?: AbortSignal },
) => Promise<{ ok: boolean; status: number; text(): Promise<string> }>;

async function getJson(base: string, path: string, fetchImpl: Fetch, signal?: AbortSignal): Promise<unknown> {
  const response = await fetchImpl(`${base}${path}`, { signal });
  const body = await response.text();
  if (!response.ok) throw new Error(`GET ${path} returned ${response.status}${body ? `: ${body}` : ""}`);
  try {
    return JSON.parse(body);
  } catch {
    throw new AnswerShapeError(`GET ${path}`, "", "not JSON");
  }
}

const defaultFetch: Fetch = (url, init) => fetch(url, init);

export async function getControlStatus(base: string, fetchImpl: Fetch = defaultFetch, signal?: AbortSignal) {
  return parseAnswer(
    "GET /v1/control/status",
    ControlStatus,
    await getJson(base, "/v1/control/status", fetchImpl, signal),
  );
}

export async function getHealth(base: string, fetchImpl: Fetch = defaultFetch, signal?: AbortSignal) {
  return parseAnswer("GET /health", Health, await getJson(base, "/health", fetchImpl, signal));
}

// A document of another kind than the pages read; handed on unparsed.
export interface OtherStreamDocument {
  kind: "other";
  sent: string;
  raw: unknown;
}

// Reads one text of /v1/stream. A document of a known kind that does not fit its schema, or a
// text that is not a JSON object with a text `kind`, throws an AnswerShapeError.
export function parseStreamText(text: string): StreamDocument | OtherStreamDocument {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new AnswerShapeError("/v1/stream", "", "not JSON");
  }
  const { kind } = parseAnswer("/v1/stream", StreamKindOf, value);
  const schema = (STREAM_DOCUMENTS as Record<string, (typeof STREAM_DOCUMENTS)[StreamKind]>)[kind];
  if (!schema) return { kind: "other", sent: kind, raw: value };
  return parseAnswer(`/v1/stream ${kind}`, schema, value) as StreamDocument;
}
