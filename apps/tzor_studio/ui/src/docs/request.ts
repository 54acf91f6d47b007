// Sends the documentation page's request and reads its answer: the duration to the answer's
// headers, and at most 1 MiB of its body, read as a stream and cancelled beyond that, so a large
// answer is never held whole.
export const BODY_LIMIT = 1_048_576;
export const UNREADABLE = "[could not read response body]";

export interface RequestResult {
  ok: boolean;
  status: number;
  statusText: string;
  url: string;
  method: string;
  durationMs: number;
  requestHeaders: Record<string, string>;
  requestBody: string | null;
  responseHeaders: [string, string][];
  body: string;
  contentType: string;
}

interface BodyReader {
  read(): Promise<{ done: boolean; value?: Uint8Array }>;
  cancel(): Promise<void>;
}

export async function readCut(reader: BodyReader, limit = BODY_LIMIT): Promise<string> {
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done || !value) break;
    const room = limit - size;
    chunks.push(value.length > room ? value.subarray(0, room) : value);
    size += Math.min(value.length, room);
    if (size >= limit) {
      await reader.cancel().catch(() => undefined);
      break;
    }
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.length;
  }
  return new TextDecoder("utf-8").decode(all);
}

export function showBody(text: string, contentType: string): string {
  if (!contentType.includes("application/json")) return text;
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

export interface SendInput {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | null;
}

export async function sendRequest(
  input: SendInput,
  fetchImpl: typeof fetch = fetch,
  now: () => number = () => performance.now(),
): Promise<RequestResult> {
  const base = { url: input.url, method: input.method, requestHeaders: input.headers, requestBody: input.body };
  const started = now();
  let response: Response;
  try {
    response = await fetchImpl(input.url, {
      method: input.method,
      headers: input.headers,
      body: input.body ?? undefined,
    });
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    return {
      ...base,
      ok: false,
      status: 0,
      statusText: text,
      durationMs: Math.round(now() - started),
      responseHeaders: [],
      body: text,
      contentType: "",
    };
  }
  const durationMs = Math.round(now() - started);
  const contentType = response.headers.get("content-type") ?? "";
  const responseHeaders: [string, string][] = [];
  response.headers.forEach((value, name) => responseHeaders.push([name, value]));
  let body: string;
  try {
    body = response.body ? showBody(await readCut(response.body.getReader()), contentType) : "";
  } catch {
    body = UNREADABLE;
  }
  return {
    ...base,
    ok: response.ok,
    status: response.status,
    statusText: response.statusText,
    durationMs,
    responseHeaders,
    body,
    contentType,
  };
}

export function badgeOf(r: Pick<RequestResult, "ok" | "status" | "statusText">): { tone: "ok" | "fail"; text: string } {
  const good = r.ok || (r.status >= 200 && r.status <= 299);
  return { tone: good ? "ok" : "fail", text: r.status === 0 ? "ERR" : `${r.status} ${r.statusText}`.trim() };
}
