// The back-end events the pages listen to, one schema each.
import { z } from "zod";

// The event's payload as the API servers write it; a member of the wrong type falls back to its
// empty form, so one odd member never loses the entry.
const text = z.string().catch("");
const finite = z.number().finite().catch(0);
const maybe = <T extends z.ZodTypeAny>(t: T) => t.optional().catch(undefined);
const Headers = z
  .record(z.unknown())
  .catch({})
  .transform((h) => {
    const out: Record<string, string> = {};
    for (const [k, v] of Object.entries(h)) if (typeof v === "string") out[k] = v;
    return out;
  });

export const RequestLogEvent = z.object({
  ts_ms: maybe(z.number().finite()),
  transport: z.unknown(),
  scope: z.unknown(),
  method: maybe(z.string()),
  path: maybe(z.string()),
  query: text,
  status: finite,
  latency_ms: finite,
  remote: maybe(z.string()),
  event: z.unknown(),
  req_content_type: text,
  req_accept: text,
  resp_content_type: text,
  resp_content_length: text,
  req_headers: Headers,
  resp_headers: Headers,
  req_body: text,
  resp_body: text,
  req_body_truncated: z.unknown(),
  resp_body_truncated: z.unknown(),
});
