// Building blocks of the answer schemas. Members the back end may write as null (its optional
// fields) are `nullish`; a record keeps only its listed members.
import { z } from "zod";
import { isObject } from "../../lib/guards";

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
export const Nothing = z
  .null()
  .optional()
  .transform((): null => null);

// A flat record of plain members, checked in one pass. Answers carry such records by the
// hundred (the snapshot's devices and gateways, ~55 members each), where zod's general object
// costs several times JSON.parse itself; this schema gives the same issues (a member's path,
// "expected number") at a fraction of the cost. A kind ending in "?" also takes null or an absent
// member; the record itself is handed on, unlisted members included.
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
  fastRead(value: unknown): { ok: true; value: unknown } | { ok: false } {
    if (typeof value !== "object" || value === null || Array.isArray(value)) return { ok: false };
    const data = value as Record<string, unknown>;
    for (let i = 0; i < this.fields.length; i += 1) {
      const [key, kind, nullable] = this.fields[i];
      const v = data[key];
      if (!fits(kind, v) && !(nullable && (v === null || v === undefined))) return { ok: false };
    }
    return { ok: true, value: data };
  }
  _parse(input: z.ParseInput): z.ParseReturnType<FlatOutput<S>> {
    const { ctx } = this._processInputParams(input);
    const data = ctx.data as Record<string, unknown>;
    if (typeof data !== "object" || data === null || Array.isArray(data)) {
      z.addIssueToContext(ctx, {
        code: z.ZodIssueCode.invalid_type,
        expected: z.ZodParsedType.object,
        received: ctx.parsedType,
      });
      return z.INVALID;
    }
    let bad = false;
    for (const [key, kind, nullable] of this.fields) {
      const value = data[key];
      if (fits(kind, value)) continue;
      else if (nullable && (value === null || value === undefined)) continue;
      else {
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
    return bad ? z.INVALID : z.OK(data as FlatOutput<S>);
  }
}

export function flatRecord<S extends Record<string, FlatKind>>(shape: S): z.ZodType<FlatOutput<S>> {
  return new ZodFlatRecord(shape);
}

// A record whose absent members read as defaults, checked in one pass like `flatRecord`: the
// worker's result documents come by the thousand with ~60 members each, where zod's general
// object with per-member defaults costs many times JSON.parse. Kinds: "string", "number",
// "boolean" (required); "string?", "number?" (null when absent or null); "flag" (false when
// absent or null); "texts" (a list of texts, [] when absent or null); "numbers" (a map of text to
// number, {} when absent or null); "object?" (any object, null when absent); a nested shape
// (its record, every member defaulted, when absent or null); `oneOf(words, fallback)`. Issues
// name their path as zod does; unlisted members pass through.
export interface OneOf<W extends string> {
  words: readonly W[];
  fallback: W;
}
export const oneOf = <W extends string>(words: readonly W[], fallback: W): OneOf<W> => ({ words, fallback });
// A nested record that reads as null when absent or null.
export interface OrNull<S extends DefaultedShape> {
  orNull: S;
}
export const orNull = <S extends DefaultedShape>(shape: S): OrNull<S> => ({ orNull: shape });
type DefaultedKind =
  | "string"
  | "number"
  | "boolean"
  | "string?"
  | "number?"
  | "flag"
  | "texts"
  | "numbers"
  | "object?"
  | OneOf<string>
  | OrNull<DefaultedShape>
  | DefaultedShape;
export interface DefaultedShape {
  [key: string]: DefaultedKind;
}
export type DefaultedOutput<S extends DefaultedShape> = {
  [K in keyof S]: S[K] extends "string"
    ? string
    : S[K] extends "number"
      ? number
      : S[K] extends "boolean" | "flag"
        ? boolean
        : S[K] extends "string?"
          ? string | null
          : S[K] extends "number?"
            ? number | null
            : S[K] extends "texts"
              ? string[]
              : S[K] extends "numbers"
                ? Record<string, number>
                : S[K] extends "object?"
                  ? Record<string, unknown> | null
                  : S[K] extends OneOf<infer W>
                    ? W
                    : S[K] extends OrNull<infer N>
                      ? DefaultedOutput<N> | null
                      : S[K] extends DefaultedShape
                        ? DefaultedOutput<S[K]>
                        : never;
};

type Issue = { path: (string | number)[]; expected: string; received: string };
const received = (v: unknown) =>
  v === null ? "null" : Array.isArray(v) ? "array" : typeof v === "number" && Number.isNaN(v) ? "nan" : typeof v;

// A shape compiled once into a list of members with a small tag each, so reading a record is a
// loop over an array without allocations beyond its output.
const enum Tag {
  Text,
  Number,
  Boolean,
  OptText,
  OptNumber,
  Flag,
  Texts,
  Numbers,
  OptObject,
  Word,
  Nested,
  OptNested,
}
interface Member {
  key: string;
  tag: Tag;
  words?: readonly string[];
  fallback?: string;
  nested?: Member[];
}
const TAGS: Record<string, Tag> = {
  string: Tag.Text,
  number: Tag.Number,
  boolean: Tag.Boolean,
  "string?": Tag.OptText,
  "number?": Tag.OptNumber,
  flag: Tag.Flag,
  texts: Tag.Texts,
  numbers: Tag.Numbers,
  "object?": Tag.OptObject,
};
const compiled = new WeakMap<DefaultedShape, Member[]>();
function compile(shape: DefaultedShape): Member[] {
  const known = compiled.get(shape);
  if (known) return known;
  const members: Member[] = Object.entries(shape).map(([key, kind]): Member => {
    if (typeof kind === "string") return { key, tag: TAGS[kind] };
    if ("words" in kind)
      return { key, tag: Tag.Word, words: (kind as OneOf<string>).words, fallback: (kind as OneOf<string>).fallback };
    if ("orNull" in kind) return { key, tag: Tag.OptNested, nested: compile((kind as OrNull<DefaultedShape>).orNull) };
    return { key, tag: Tag.Nested, nested: compile(kind as DefaultedShape) };
  });
  compiled.set(shape, members);
  return members;
}
const EXPECTED_OF: Partial<Record<Tag, string>> = {
  [Tag.Text]: "string",
  [Tag.Number]: "number",
  [Tag.Boolean]: "boolean",
  [Tag.OptText]: "string",
  [Tag.OptNumber]: "number",
  [Tag.Flag]: "boolean",
  [Tag.Texts]: "array",
  [Tag.Numbers]: "object",
  [Tag.OptObject]: "object",
  [Tag.Nested]: "object",
  [Tag.OptNested]: "object",
};

// The path to a nested record, made into a list only for an issue: a thousand-entry answer
// reads several nested records per entry and has no issue in the common case.
type Path = { up: Path; key: string } | null;
function pathOf(path: Path, ...rest: (string | number)[]): (string | number)[] {
  const out: (string | number)[] = [];
  for (let p = path; p !== null; p = p.up) out.unshift(p.key);
  return out.concat(rest);
}

// A nested record left out reads as all its defaults. Where those are all plain values (a
// domain's or the completion's flags, which a result document leaves out by the dozen), the
// record is a copy of one made once: copying it whole costs less than writing its members.
const blanks = new WeakMap<Member[], Record<string, unknown> | null>();
const PLAIN_DEFAULTS = new Set([Tag.OptText, Tag.OptNumber, Tag.Flag, Tag.OptObject, Tag.Word, Tag.OptNested]);
function blankOf(members: Member[]): Record<string, unknown> | null {
  let blank = blanks.get(members);
  if (blank === undefined) {
    blank = members.every((m) => PLAIN_DEFAULTS.has(m.tag)) ? readMembers(members, {}, null, []) : null;
    blanks.set(members, blank);
  }
  return blank === null ? null : { ...blank };
}

function readMembers(
  members: Member[],
  data: Record<string, unknown>,
  path: Path,
  issues: Issue[],
): Record<string, unknown> {
  // Members the shape does not list pass through. A member that is present and valid is already
  // in the copy: only defaults and nested records are written (a thousand-entry answer makes tens
  // of thousands of these writes otherwise).
  const out: Record<string, unknown> = { ...data };
  for (let i = 0; i < members.length; i += 1) {
    const m = members[i];
    const v = data[m.key];
    const absent = v === null || v === undefined;
    let ok = true;
    switch (m.tag) {
      case Tag.Text:
        ok = typeof v === "string";
        break;
      case Tag.Number:
        ok = typeof v === "number" && !Number.isNaN(v);
        break;
      case Tag.Boolean:
        ok = typeof v === "boolean";
        break;
      case Tag.OptText:
        if (absent) {
          if (v !== null) out[m.key] = null;
        } else ok = typeof v === "string";
        break;
      case Tag.OptNumber:
        if (absent) {
          if (v !== null) out[m.key] = null;
        } else ok = typeof v === "number" && !Number.isNaN(v);
        break;
      case Tag.Flag:
        if (absent) out[m.key] = false;
        else ok = typeof v === "boolean";
        break;
      case Tag.Texts:
        if (absent) out[m.key] = [];
        else if (!Array.isArray(v)) ok = false;
        else {
          for (let j = 0; j < v.length; j += 1)
            if (typeof v[j] !== "string") {
              issues.push({ path: pathOf(path, m.key, j), expected: "string", received: received(v[j]) });
              break;
            }
        }
        break;
      case Tag.Numbers:
        if (absent) out[m.key] = {};
        else if (!isObject(v)) ok = false;
        else {
          for (const k in v)
            if (typeof v[k] !== "number") {
              issues.push({ path: pathOf(path, m.key, k), expected: "number", received: received(v[k]) });
              break;
            }
        }
        break;
      case Tag.OptObject:
        if (absent) {
          if (v !== null) out[m.key] = null;
        } else ok = isObject(v);
        break;
      case Tag.Word:
        if (absent) out[m.key] = m.fallback;
        else if (typeof v !== "string" || !m.words!.includes(v)) {
          issues.push({
            path: pathOf(path, m.key),
            expected: `one of ${m.words!.map((w) => JSON.stringify(w)).join(", ")}`,
            received: received(v),
          });
        }
        break;
      case Tag.Nested:
        if (absent) out[m.key] = blankOf(m.nested!) ?? readMembers(m.nested!, {}, { up: path, key: m.key }, issues);
        else if (isObject(v)) out[m.key] = readMembers(m.nested!, v, { up: path, key: m.key }, issues);
        else ok = false;
        break;
      case Tag.OptNested:
        if (absent) {
          if (v !== null) out[m.key] = null;
        } else if (isObject(v)) out[m.key] = readMembers(m.nested!, v, { up: path, key: m.key }, issues);
        else ok = false;
        break;
    }
    if (!ok) issues.push({ path: pathOf(path, m.key), expected: EXPECTED_OF[m.tag] ?? "value", received: received(v) });
  }
  return out;
}

function readDefaulted(shape: DefaultedShape, data: Record<string, unknown>, issues: Issue[]) {
  return readMembers(compile(shape), data, null, issues);
}

class ZodDefaultedRecord<S extends DefaultedShape> extends z.ZodType<DefaultedOutput<S>> {
  constructor(private readonly shape: S) {
    super({});
  }
  // Read without zod's context and result objects, which cost more than the record itself when a
  // list holds a thousand of them; a misfit is parsed again for its issues.
  fastRead(value: unknown): { ok: true; value: unknown } | { ok: false } {
    if (!isObject(value)) return { ok: false };
    const issues: Issue[] = [];
    const out = readDefaulted(this.shape, value, issues);
    return issues.length > 0 ? { ok: false } : { ok: true, value: out };
  }
  _parse(input: z.ParseInput): z.ParseReturnType<DefaultedOutput<S>> {
    const { ctx } = this._processInputParams(input);
    const data = ctx.data;
    if (!isObject(data)) {
      z.addIssueToContext(ctx, {
        code: z.ZodIssueCode.invalid_type,
        expected: z.ZodParsedType.object,
        received: ctx.parsedType,
      });
      return z.INVALID;
    }
    const issues: Issue[] = [];
    const out = readDefaulted(this.shape, data, issues);
    for (const issue of issues)
      z.addIssueToContext(
        { ...ctx, path: [...ctx.path, ...issue.path] },
        { code: z.ZodIssueCode.custom, message: `expected ${issue.expected}` },
      );
    return issues.length > 0 ? z.INVALID : z.OK(out as DefaultedOutput<S>);
  }
}

export function defaultedRecord<S extends DefaultedShape>(shape: S): z.ZodType<DefaultedOutput<S>> {
  return new ZodDefaultedRecord(shape);
}
