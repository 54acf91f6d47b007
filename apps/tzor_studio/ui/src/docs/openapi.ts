// The API documentation page's reading of an OpenAPI 3 document: loading it (or the built-in
// empty one), references, operations grouped by tag, example bodies, path parameters and the
// request a form sends. All pure apart from the loader's fetch.
import { isObject } from "../lib/guards";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Schema = { [key: string]: Json };

export interface OpenApiDocument {
  openapi: string;
  info?: { title?: string; version?: string };
  servers?: { url: string }[];
  tags?: { name: string }[];
  paths: Record<string, Record<string, Operation>>;
  components?: Schema;
}

export interface Parameter {
  name: string;
  in: string;
  required?: boolean;
  description?: string;
  schema?: Schema;
}

export interface Operation {
  tags?: string[];
  summary?: string;
  description?: string;
  operationId?: string;
  parameters?: Parameter[];
  requestBody?: { required?: boolean; content?: Record<string, { schema?: Schema }> };
}

export const FALLBACK_DOCUMENT: OpenApiDocument = {
  openapi: "3.1.0",
  info: { title: "TZO Studio External App API", version: "1.0.0" },
  servers: [{ url: "http://127.0.0.1:18080" }],
  paths: {},
};

export const DEFAULT_BASE = "http://127.0.0.1:18080";
export const SPEC_PATHS = ["/openapi.json", "/openapi.local.json"];

export function isDocument(v: unknown): v is OpenApiDocument {
  return isObject(v) && "openapi" in v && "paths" in v && isObject(v.paths);
}

type FetchText = (url: string) => Promise<{ ok: boolean; text(): Promise<string> }>;

// The first of the page's own documents that loads, parses and has both `openapi` and `paths`;
// else the built-in one.
export async function loadDocument(fetchText: FetchText): Promise<OpenApiDocument> {
  for (const path of SPEC_PATHS) {
    try {
      const response = await fetchText(path);
      if (!response.ok) continue;
      const parsed: unknown = JSON.parse(await response.text());
      if (isDocument(parsed)) return parsed;
    } catch {
      // The next document, or the built-in one.
    }
  }
  return FALLBACK_DOCUMENT;
}

const REF_DEPTH = 32;

// Follows a "#/..." reference member by member from the root, repeatedly; anything else is
// nothing.
export function resolveRef(doc: unknown, schema: unknown, depth = 0): Schema | undefined {
  if (!isObject(schema) || depth > REF_DEPTH) return undefined;
  const ref = schema.$ref;
  if (ref === undefined) return schema as Schema;
  if (typeof ref !== "string" || !ref.startsWith("#/")) return undefined;
  let at: unknown = doc;
  for (const part of ref.slice(2).split("/")) {
    if (!isObject(at)) return undefined;
    at = at[part];
  }
  return resolveRef(doc, at, depth + 1);
}

// A schema with its references resolved, inside `properties` and `items` too.
export function resolveDeep(doc: unknown, schema: unknown, depth = 0): Schema | undefined {
  const s = resolveRef(doc, schema);
  if (!s || depth > REF_DEPTH) return s;
  const out: Schema = { ...s };
  if (isObject(s.properties)) {
    const props: Schema = {};
    for (const [k, v] of Object.entries(s.properties)) props[k] = (resolveDeep(doc, v, depth + 1) ?? {}) as Json;
    out.properties = props;
  }
  if (s.items !== undefined) out.items = (resolveDeep(doc, s.items, depth + 1) ?? {}) as Json;
  return out;
}

export function exampleOf(schema: Schema | undefined, now: () => Date = () => new Date(), depth = 0): Json {
  if (!schema || depth > REF_DEPTH) return "";
  if ("example" in schema) return schema.example;
  if ("default" in schema) return schema.default;
  const type = schema.type;
  if (isObject(schema.properties) && (type === "object" || type === undefined)) {
    const out: { [key: string]: Json } = {};
    for (const [k, v] of Object.entries(schema.properties)) out[k] = exampleOf(v as Schema, now, depth + 1);
    return out;
  }
  if (type === "array" && isObject(schema.items)) return [exampleOf(schema.items as Schema, now, depth + 1)];
  if (type === "string") {
    if (Array.isArray(schema.enum) && schema.enum.length > 0) return schema.enum[0];
    if (schema.format === "date-time") return now().toISOString();
    return "";
  }
  if (type === "integer" || type === "number") return typeof schema.minimum === "number" ? schema.minimum : 0;
  if (type === "boolean") return false;
  return "";
}

export function operationIdOf(method: string, path: string, op: Operation): string {
  return op.operationId || `${method.toLowerCase()}_${path.replace(/\//g, "_")}`;
}

export const storageKey = (id: string) => `docs_op_${id}`;

export interface ListedOperation {
  key: string;
  id: string;
  method: string;
  path: string;
  op: Operation;
}

const METHODS = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];

// One section per listed tag that has operations, in the tags' order; operations in document
// order; an operation counts under its first tag ("Other" without tags).
export function groupOperations(doc: OpenApiDocument): { tag: string; operations: ListedOperation[] }[] {
  const tags = (doc.tags ?? []).map((t) => t.name);
  const byTag = new Map<string, ListedOperation[]>(tags.map((t) => [t, []]));
  for (const [path, item] of Object.entries(doc.paths ?? {})) {
    if (!isObject(item)) continue;
    for (const [method, raw] of Object.entries(item)) {
      if (!METHODS.includes(method.toLowerCase()) || !isObject(raw)) continue;
      const op = raw as Operation;
      const tag = (Array.isArray(op.tags) && typeof op.tags[0] === "string" ? op.tags[0] : undefined) ?? "Other";
      const list = byTag.get(tag);
      if (!list) continue;
      list.push({
        key: `${method} ${path}`,
        id: operationIdOf(method, path, op),
        method: method.toUpperCase(),
        path,
        op,
      });
    }
  }
  return tags.filter((t) => (byTag.get(t)?.length ?? 0) > 0).map((tag) => ({ tag, operations: byTag.get(tag)! }));
}

const KNOWN_METHODS = ["GET", "POST", "PUT", "DELETE", "PATCH"];
export const methodClass = (method: string) =>
  `method-${KNOWN_METHODS.includes(method) ? method.toLowerCase() : "get"}`;

export const pathParameters = (op: Operation) => (op.parameters ?? []).filter((p) => p.in === "path");

export function parameterPlaceholder(p: Parameter): string {
  const s = p.schema ?? {};
  let text = typeof s.type === "string" ? s.type : "string";
  if (typeof s.minimum === "number") text += ` min: ${s.minimum}`;
  if (typeof s.maximum === "number") text += `, max: ${s.maximum}`;
  return text;
}

export const isNumberParameter = (p: Parameter) => p.schema?.type === "integer" || p.schema?.type === "number";

export function bodySchemaOf(doc: OpenApiDocument, op: Operation): Schema | undefined {
  return resolveDeep(doc, op.requestBody?.content?.["application/json"]?.schema);
}

export function hasBodySection(method: string, schema: Schema | undefined): boolean {
  return schema !== undefined || method !== "GET";
}

export const sendsBody = (method: string, text: string) =>
  method !== "GET" && method !== "DELETE" && text.trim() !== "";

export function propertyHints(schema: Schema): { name: string; text: string }[] {
  if (!isObject(schema.properties)) return [];
  const required = Array.isArray(schema.required) ? schema.required : [];
  return Object.entries(schema.properties).map(([name, raw]) => {
    const p = (isObject(raw) ? raw : {}) as Schema;
    const facts: string[] = [typeof p.type === "string" ? p.type : "any"];
    const min = typeof p.minimum === "number" ? p.minimum : undefined;
    const max = typeof p.maximum === "number" ? p.maximum : undefined;
    if (min !== undefined && max !== undefined) facts.push(`${min}–${max}`);
    else if (min !== undefined) facts.push(`≥ ${min}`);
    else if (max !== undefined) facts.push(`≤ ${max}`);
    if (Array.isArray(p.enum)) facts.push(`enum: ${p.enum.map((v) => String(v)).join(" | ")}`);
    let text = `${required.includes(name) ? " *required" : ""} — ${facts.join(", ")}`;
    if (typeof p.description === "string" && p.description !== "") text += ` — ${p.description}`;
    return { name, text };
  });
}

export const isObjectSchema = (s: Schema | undefined) =>
  s !== undefined && (s.type === "object" || isObject(s.properties));

export function defaultBody(schema: Schema | undefined, now?: () => Date): string {
  return isObjectSchema(schema) ? JSON.stringify(exampleOf(schema, now), null, 2) : "";
}

// Each parameter replaces the first placeholder of its name; values are sent as one path segment.
export function fillPath(path: string, values: Record<string, string>): string {
  let out = path;
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, encodeURIComponent(value));
  return out;
}

export function requestHeaders(withBody: boolean, idempotencyKey: string): Record<string, string> {
  const headers: Record<string, string> = { Accept: "application/json" };
  if (withBody) headers["Content-Type"] = "application/json";
  if (idempotencyKey.trim() !== "") headers["Idempotency-Key"] = idempotencyKey.trim();
  return headers;
}

export const hasIdempotencyField = (method: string) => method === "POST" || method === "PUT" || method === "PATCH";

// The stream socket's address from the base URL field.
export function streamUrl(base: string): string {
  try {
    const u = new URL(base);
    if ((u.protocol === "http:" || u.protocol === "https:") && u.host !== "") return `ws://${u.host}/v1/stream`;
  } catch {
    // Not a URL: the default address.
  }
  return "ws://127.0.0.1:18080/v1/stream";
}
