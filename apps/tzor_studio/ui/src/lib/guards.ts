// The guards every module reads an untyped value with (a stored record, a free-form member, a
// row of the back end's) before a schema or a normaliser takes it further.

export type Rec = Record<string, unknown>;

// A plain object: not null and not an array.
export function isObject(value: unknown): value is Rec {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// The number when it is finite, else the fallback.
export function finiteOr<T>(value: unknown, fallback: T): number | T {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}
