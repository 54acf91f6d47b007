// A schema read without zod's general machinery: each member the schema lists is checked where it
// stands in the answer, and the answer itself is handed on, members the schema does not list
// included (they pass through unread). Only a member whose schema changes its value (a default, a
// transform) makes a copy of the records above it. An answer that does not fit is parsed again by
// the schema itself, so a misfit's path and text are zod's own.
//
// The status snapshot carries some 50 members per device, most of them nullable numbers the page
// reads as they are; zod's object costs several times JSON.parse on it, this a fraction.
import { z, type ZodTypeAny } from "zod";

const FAIL: unique symbol = Symbol("misfit");
type Check = (value: unknown) => unknown;

// A schema of our own that reads fast already states how, through this method.
export interface FastReadable {
  fastRead(value: unknown): { ok: true; value: unknown } | { ok: false };
}
const isFastReadable = (s: unknown): s is FastReadable => typeof (s as { fastRead?: unknown }).fastRead === "function";

type Def = Record<string, unknown> & { typeName?: string };
type NumberCheck = { kind: string; value?: number; inclusive?: boolean };

function numberCheck(checks: NumberCheck[]): Check | null {
  if (!checks.every((c) => c.kind === "int" || c.kind === "min" || c.kind === "max")) return null;
  return (v) => {
    if (typeof v !== "number" || Number.isNaN(v)) return FAIL;
    for (const c of checks) {
      if (c.kind === "int" && !Number.isInteger(v)) return FAIL;
      if (c.kind === "min" && (c.inclusive ? v < c.value! : v <= c.value!)) return FAIL;
      if (c.kind === "max" && (c.inclusive ? v > c.value! : v >= c.value!)) return FAIL;
    }
    return v;
  };
}

const compiled = new WeakMap<ZodTypeAny, Check>();

function opaque(s: ZodTypeAny): Check {
  return (v) => {
    const r = s.safeParse(v);
    return r.success ? r.data : FAIL;
  };
}

function compile(s: ZodTypeAny): Check {
  const known = compiled.get(s);
  if (known) return known;
  // Recursive schemas meet themselves through this slot while they are compiled.
  let inner: Check = () => FAIL;
  compiled.set(s, (v) => inner(v));
  inner = build(s);
  compiled.set(s, inner);
  return inner;
}

function build(s: ZodTypeAny): Check {
  if (isFastReadable(s)) {
    return (v) => {
      const r = s.fastRead(v);
      return r.ok ? r.value : FAIL;
    };
  }
  const def = s._def as Def;
  switch (def.typeName) {
    case "ZodString":
      return (def.checks as unknown[]).length === 0 ? (v) => (typeof v === "string" ? v : FAIL) : opaque(s);
    case "ZodNumber":
      return numberCheck(def.checks as NumberCheck[]) ?? opaque(s);
    case "ZodBoolean":
      return (v) => (typeof v === "boolean" ? v : FAIL);
    case "ZodNull":
      return (v) => (v === null ? v : FAIL);
    case "ZodUnknown":
    case "ZodAny":
      return (v) => v;
    case "ZodLiteral": {
      const want = def.value;
      return (v) => (v === want ? v : FAIL);
    }
    case "ZodEnum": {
      const words = new Set(def.values as unknown[]);
      return (v) => (words.has(v) ? v : FAIL);
    }
    case "ZodNullable": {
      const c = compile(def.innerType as ZodTypeAny);
      return (v) => (v === null ? v : c(v));
    }
    case "ZodOptional": {
      const c = compile(def.innerType as ZodTypeAny);
      return (v) => (v === undefined ? v : c(v));
    }
    case "ZodDefault": {
      const c = compile(def.innerType as ZodTypeAny);
      const fallback = def.defaultValue as () => unknown;
      // zod reads the default through the inner schema too.
      return (v) => c(v === undefined ? fallback() : v);
    }
    case "ZodUnion": {
      const options = (def.options as ZodTypeAny[]).map(compile);
      return (v) => {
        for (const o of options) {
          const r = o(v);
          if (r !== FAIL) return r;
        }
        return FAIL;
      };
    }
    case "ZodArray": {
      if (def.minLength !== null || def.maxLength !== null || def.exactLength !== null) return opaque(s);
      const item = compile(def.type as ZodTypeAny);
      return (v) => {
        if (!Array.isArray(v)) return FAIL;
        let out = v;
        for (let i = 0; i < v.length; i += 1) {
          const r = item(v[i]);
          if (r === FAIL) return FAIL;
          if (r !== v[i]) {
            if (out === v) out = v.slice();
            out[i] = r;
          }
        }
        return out;
      };
    }
    case "ZodRecord": {
      if (
        (def.keyType as ZodTypeAny)._def.typeName !== "ZodString" ||
        ((def.keyType as ZodTypeAny)._def.checks as unknown[]).length > 0
      )
        return opaque(s);
      const value = compile(def.valueType as ZodTypeAny);
      return (v) => {
        if (typeof v !== "object" || v === null || Array.isArray(v)) return FAIL;
        const rec = v as Record<string, unknown>;
        let out = rec;
        for (const k in rec) {
          const r = value(rec[k]);
          if (r === FAIL) return FAIL;
          if (r !== rec[k]) {
            if (out === rec) out = { ...rec };
            out[k] = r;
          }
        }
        return out;
      };
    }
    case "ZodObject": {
      if (def.unknownKeys === "strict" || (def.catchall as ZodTypeAny)._def.typeName !== "ZodNever") return opaque(s);
      const members = Object.entries((s as z.AnyZodObject).shape as Record<string, ZodTypeAny>).map(
        ([key, m]) => [key, compile(m)] as const,
      );
      return (v) => {
        if (typeof v !== "object" || v === null || Array.isArray(v)) return FAIL;
        const rec = v as Record<string, unknown>;
        let out = rec;
        for (let i = 0; i < members.length; i += 1) {
          const [key, check] = members[i];
          const x = rec[key];
          const r = check(x);
          if (r === FAIL) return FAIL;
          if (r !== x) {
            if (out === rec) out = { ...rec };
            out[key] = r;
          }
        }
        return out;
      };
    }
    default:
      return opaque(s);
  }
}

class ZodFast<S extends ZodTypeAny> extends z.ZodType<z.output<S>, z.ZodTypeDef, z.input<S>> {
  private readonly check: Check;
  constructor(private readonly schema: S) {
    super({});
    this.check = compile(schema);
  }
  _parse(input: z.ParseInput): z.ParseReturnType<z.output<S>> {
    const out = this.check(input.data);
    if (out !== FAIL) return z.OK(out as z.output<S>);
    return this.schema._parse(input);
  }
}

const wrapped = new WeakMap<ZodTypeAny, ZodTypeAny>();

// The fast reading of `schema`, made once per schema.
export function fast<S extends ZodTypeAny>(schema: S): z.ZodType<z.output<S>, z.ZodTypeDef, z.input<S>> {
  if (schema instanceof ZodFast) return schema;
  let f = wrapped.get(schema);
  if (!f) {
    f = new ZodFast(schema);
    wrapped.set(schema, f);
  }
  return f as z.ZodType<z.output<S>, z.ZodTypeDef, z.input<S>>;
}
