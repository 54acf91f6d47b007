// Building blocks of the answer schemas. Members the back end may write as null (its optional
// fields) are `nullish`; a record keeps only its listed members.
import { z } from "zod";

export const num = z.number();
export const int = z.number().int();
export const str = z.string();
export const bool = z.boolean();
export const nullableNum = z.number().nullish();
export const nullableStr = z.string().nullish();
export const nullableBool = z.boolean().nullish();

// A result the pages do not read: any answer passes and none is handed on.
export const NotRead = z.unknown().transform((): void => undefined);

// Commands that answer nothing: the desktop writes null.
export const Nothing = z.null().optional().transform((): null => null);

// A flat record of plain members, checked in one pass. Answers carry such records by the
// hundred (the snapshot's devices and gateways, ~55 members each), where zod's general object
// costs several times JSON.parse itself; this schema gives the same output and the same issues
// (a member's path, "expected number") at a fraction of the cost. A kind ending in "?" also takes
// null or an absent member; unlisted members are dropped.
type FlatKind = "number" | "int" | "string" | "boolean" | "number?" | "int?" | "string?" | "boolean?";
type FlatValue<K extends FlatKind> = K extends "number" | "int"
  ? number
  : K extends "string"
    ? string
    : K extends "boolean"
      ? boolean
      : K extends "number?" | "int?"
        ? number | null | undefined
        : K extends "string?"
          ? string | null | undefined
          : boolean | null | undefined;
type FlatOutput<S extends Record<string, FlatKind>> = { [K in keyof S]: FlatValue<S[K]> };

const EXPECTED: Record<string, "number" | "integer" | "string" | "boolean"> = {
  number: "number",
  int: "integer",
  string: "string",
  boolean: "boolean",
};

function fits(kind: string, value: unknown): boolean {
  switch (kind) {
    case "number":
      return typeof value === "number" && !Number.isNaN(value);
    case "int":
      return typeof value === "number" && Number.isInteger(value);
    case "string":
      return typeof value === "string";
    default:
      return typeof value === "boolean";
  }
}

class ZodFlatRecord<S extends Record<string, FlatKind>> extends z.ZodType<FlatOutput<S>> {
  private readonly fields: [string, string, boolean][];
  constructor(shape: S) {
    super({});
    this.fields = Object.entries(shape).map(([key, kind]) => [key, kind.replace("?", ""), kind.endsWith("?")]);
  }
  _parse(input: z.ParseInput): z.ParseReturnType<FlatOutput<S>> {
    const { ctx } = this._processInputParams(input);
    const data = ctx.data as Record<string, unknown>;
    if (typeof data !== "object" || data === null || Array.isArray(data)) {
      z.addIssueToContext(ctx, { code: z.ZodIssueCode.invalid_type, expected: z.ZodParsedType.object, received: ctx.parsedType });
      return z.INVALID;
    }
    const out: Record<string, unknown> = {};
    let bad = false;
    for (const [key, kind, nullable] of this.fields) {
      const value = data[key];
      if (fits(kind, value)) out[key] = value;
      else if (nullable && (value === null || value === undefined)) {
        if (key in data) out[key] = value;
      } else {
        bad = true;
        z.addIssueToContext(
          { ...ctx, path: [...ctx.path, key] },
          {
            code: z.ZodIssueCode.invalid_type,
            expected: EXPECTED[kind],
            received: kind === "int" && typeof value === "number" ? z.ZodParsedType.float : z.getParsedType(value),
          },
        );
      }
    }
    return bad ? z.INVALID : z.OK(out as FlatOutput<S>);
  }
}

export function flatRecord<S extends Record<string, FlatKind>>(shape: S): z.ZodType<FlatOutput<S>> {
  return new ZodFlatRecord(shape);
}
