import { describe, expect, it } from "vitest";
import {
  defaultBody,
  exampleOf,
  FALLBACK_DOCUMENT,
  fillPath,
  groupOperations,
  hasBodySection,
  loadDocument,
  methodClass,
  operationIdOf,
  parameterPlaceholder,
  propertyHints,
  requestHeaders,
  resolveDeep,
  resolveRef,
  sendsBody,
  streamUrl,
  type OpenApiDocument,
  type Schema,
} from "./openapi";

const doc = {
  openapi: "3.1.0",
  info: { version: "2.4.0" },
  tags: [{ name: "Devices" }, { name: "Other" }, { name: "Empty" }],
  paths: {
    "/v1/devices/{id}/wearer": {
      post: {
        tags: ["Devices"],
        summary: "Assign",
        operationId: "assignWearer",
        requestBody: { content: { "application/json": { schema: { $ref: "#/components/schemas/Wearer" } } } },
      },
      get: { tags: ["Devices"], summary: "Read" },
    },
    "/health": { get: { summary: "Health" } },
    "/v1/hidden": { get: { tags: ["Internal"] } },
    "/v1/devices": { summary: "not an operation", get: { tags: ["Devices", "Other"] } },
  },
  components: {
    schemas: {
      Wearer: {
        type: "object",
        required: ["name"],
        properties: {
          name: { $ref: "#/components/schemas/Name" },
          tags: { type: "array", items: { $ref: "#/components/schemas/Tag" } },
        },
      },
      Name: { $ref: "#/components/schemas/Text" },
      Text: { type: "string", example: "Ada" },
      Tag: { type: "string", enum: ["left", "right"] },
    },
  },
} as unknown as OpenApiDocument;

describe("loading", () => {
  const answers = (table: Record<string, { ok: boolean; text: string } | Error>) => (path: string) => {
    const a = table[path];
    if (!a || a instanceof Error) return Promise.reject(a ?? new Error("no route"));
    return Promise.resolve({ ok: a.ok, text: () => Promise.resolve(a.text) });
  };
  it.each([
    ["the first document", { "/openapi.json": { ok: true, text: JSON.stringify(doc) } }, "2.4.0"],
    [
      "HTML where the document should be, then the local one",
      {
        "/openapi.json": { ok: true, text: "<!doctype html>" },
        "/openapi.local.json": { ok: true, text: JSON.stringify(doc) },
      },
      "2.4.0",
    ],
    [
      "a document without paths does not count",
      {
        "/openapi.json": { ok: true, text: '{"openapi":"3.0.0"}' },
        "/openapi.local.json": { ok: false, text: JSON.stringify(doc) },
      },
      "1.0.0",
    ],
    ["a network failure", { "/openapi.json": new Error("offline") }, "1.0.0"],
  ])("%s", async (_name, table, version) => {
    expect((await loadDocument(answers(table))).info?.version).toBe(version);
  });

  it("falls back to the built-in empty document", () => {
    expect(FALLBACK_DOCUMENT).toEqual({
      openapi: "3.1.0",
      info: { title: "TZO Studio External App API", version: "1.0.0" },
      servers: [{ url: "http://127.0.0.1:18080" }],
      paths: {},
    });
    expect(groupOperations(FALLBACK_DOCUMENT)).toEqual([]);
  });
});

describe("references", () => {
  it("follows $ref chains, inside properties and items", () => {
    expect(resolveRef(doc, { $ref: "#/components/schemas/Name" })).toEqual({ type: "string", example: "Ada" });
    const wearer = resolveDeep(doc, { $ref: "#/components/schemas/Wearer" })!;
    expect(wearer.properties).toEqual({
      name: { type: "string", example: "Ada" },
      tags: { type: "array", items: { type: "string", enum: ["left", "right"] } },
    });
  });

  it.each([
    ["an outside reference", { $ref: "other.json#/x" }],
    ["a missing member", { $ref: "#/components/schemas/Nope" }],
    ["a loop", { $ref: "#/components/schemas/Loop" }],
  ])("%s resolves to nothing", (_name, schema) => {
    const looping = { ...doc, components: { schemas: { Loop: { $ref: "#/components/schemas/Loop" } } } };
    expect(resolveRef(looping, schema)).toBeUndefined();
  });
});

describe("example bodies", () => {
  const now = () => new Date("2026-01-01T10:00:00Z");
  it.each([
    ["example wins", { type: "string", example: "x", default: "y" }, "x"],
    ["then default", { type: "integer", default: 5, minimum: 1 }, 5],
    [
      "an object of its properties",
      { type: "object", properties: { a: { type: "boolean" }, b: { type: "number" } } },
      { a: false, b: 0 },
    ],
    ["a one-item list", { type: "array", items: { type: "integer", minimum: 3 } }, [3]],
    ["the first enum value", { type: "string", enum: ["on", "off"] }, "on"],
    ["the time for date-time", { type: "string", format: "date-time" }, "2026-01-01T10:00:00.000Z"],
    ["an empty text", { type: "string" }, ""],
    ["the minimum", { type: "number", minimum: -2.5 }, -2.5],
    ["else 0", { type: "integer" }, 0],
    ["false", { type: "boolean" }, false],
    ["anything else: an empty text", { type: "null" }, ""],
  ])("%s", (_name, schema, expected) => {
    expect(exampleOf(schema as Schema, now)).toEqual(expected);
  });

  it("writes the body of an object schema indented by two blanks; other schemas give none", () => {
    const wearer = resolveDeep(doc, { $ref: "#/components/schemas/Wearer" });
    expect(defaultBody(wearer)).toBe('{\n  "name": "Ada",\n  "tags": [\n    "left"\n  ]\n}');
    expect(defaultBody({ type: "array", items: { type: "string" } })).toBe("");
    expect(defaultBody(undefined)).toBe("");
  });
});

describe("operations", () => {
  it("lists the listed tags that have operations, in their order, each operation under its first tag", () => {
    const groups = groupOperations(doc);
    expect(groups.map((g) => [g.tag, g.operations.map((o) => `${o.method} ${o.path}`)])).toEqual([
      ["Devices", ["POST /v1/devices/{id}/wearer", "GET /v1/devices/{id}/wearer", "GET /v1/devices"]],
      ["Other", ["GET /health"]],
    ]);
    expect(groups[0].operations.map((o) => o.id)).toEqual([
      "assignWearer",
      "get__v1_devices_{id}_wearer",
      "get__v1_devices",
    ]);
  });

  it.each([
    ["GET", "method-get"],
    ["POST", "method-post"],
    ["PUT", "method-put"],
    ["DELETE", "method-delete"],
    ["PATCH", "method-patch"],
    ["OPTIONS", "method-get"],
  ])("%s is drawn as %s", (method, cls) => {
    expect(methodClass(method)).toBe(cls);
  });

  it("falls back to the method and the path for an operation id", () => {
    expect(operationIdOf("DELETE", "/v1/a/b", {})).toBe("delete__v1_a_b");
    expect(operationIdOf("GET", "/x", { operationId: "readX" })).toBe("readX");
  });

  it.each([
    [{ name: "id", in: "path", schema: { type: "integer", minimum: 0, maximum: 65535 } }, "integer min: 0, max: 65535"],
    [{ name: "id", in: "path", schema: { type: "number", maximum: 9 } }, "number, max: 9"],
    [{ name: "id", in: "path" }, "string"],
  ])("placeholder of %j", (p, text) => {
    expect(parameterPlaceholder(p)).toBe(text);
  });

  it("hints each property with its type, range, values and description", () => {
    const schema: Schema = {
      type: "object",
      required: ["stage"],
      properties: {
        stage: { type: "string", enum: ["a", "b"], description: "Where the wearer is" },
        duration_ms: { type: "integer", minimum: 1, maximum: 60_000 },
        count: { type: "integer", minimum: 1 },
        level: { type: "number", maximum: 3 },
        extra: {},
      },
    };
    expect(propertyHints(schema).map((h) => `${h.name}${h.text}`)).toEqual([
      "stage *required — string, enum: a | b — Where the wearer is",
      "duration_ms — integer, 1–60000",
      "count — integer, ≥ 1",
      "level — number, ≤ 3",
      "extra — any",
    ]);
  });
});

describe("requests", () => {
  it("replaces only the first placeholder of each parameter, as one path segment", () => {
    expect(fillPath("/v1/{id}/copy/{id}", { id: "7" })).toBe("/v1/7/copy/{id}");
    expect(fillPath("/v1/{name}", { name: "a/b c" })).toBe("/v1/a%2Fb%20c");
  });

  it.each([
    ["GET", "{}", false],
    ["DELETE", '{"a":1}', false],
    ["POST", "  ", false],
    ["POST", "{}", true],
    ["PUT", "[]", true],
    ["PATCH", "x", true],
  ])("%s with %j sends a body: %s", (method, text, expected) => {
    expect(sendsBody(method, text)).toBe(expected);
  });

  it("shows the body section for a GET only with a body schema", () => {
    expect([
      hasBodySection("GET", undefined),
      hasBodySection("GET", { type: "object" }),
      hasBodySection("DELETE", undefined),
    ]).toEqual([false, true, true]);
  });

  it.each([
    [false, "", { Accept: "application/json" }],
    [true, "", { Accept: "application/json", "Content-Type": "application/json" }],
    [true, " k-1 ", { Accept: "application/json", "Content-Type": "application/json", "Idempotency-Key": "k-1" }],
  ])("headers with a body %s and key %j", (body, key, headers) => {
    expect(requestHeaders(body, key)).toEqual(headers);
  });

  it.each([
    ["http://127.0.0.1:9100", "ws://127.0.0.1:9100/v1/stream"],
    ["https://studio.local:8443/base/", "ws://studio.local:8443/v1/stream"],
    ["localhost", "ws://127.0.0.1:18080/v1/stream"],
    ["localhost:8080", "ws://127.0.0.1:18080/v1/stream"],
    ["", "ws://127.0.0.1:18080/v1/stream"],
  ])("the stream of %j is %s", (base, url) => {
    expect(streamUrl(base)).toBe(url);
  });
});
