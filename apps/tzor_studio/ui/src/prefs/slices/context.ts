// What a preference slice builds its setters from: the record's commit (one write of the whole
// record per change), the current state, the clock and the live store of the transports' sets.
import type { LiveControlStore } from "../../shared/participants/control-store";
import type { Preferences } from "../defaults";

export type Rec = Record<string, unknown>;

export interface SliceContext {
  commit(patch: Rec): void;
  get(): Preferences;
  now(): number;
  live: LiveControlStore;
  setters: Rec;
}

export function capital(key: string): string {
  return `set${key[0].toUpperCase()}${key.slice(1)}`;
}

export function numericSetting(input: unknown, min: number, max: number, fallback: number, round: boolean): number {
  let n = Number(input);
  if (n === 0 || Number.isNaN(n)) n = fallback;
  if (round) n = Math.round(n);
  return Math.min(max, Math.max(min, n));
}

// [key, lowest, highest, fallback for 0 or not-a-number, rounded first]
export type NumericRule = [keyof Preferences, number, number, number, boolean];

export function addNumeric(ctx: SliceContext, rules: readonly NumericRule[]) {
  for (const [key, min, max, fallback, round] of rules) {
    ctx.setters[capital(key)] = (value: unknown) =>
      ctx.commit({ [key]: numericSetting(value, min, max, fallback, round) });
  }
}

export function addOneOf(ctx: SliceContext, key: keyof Preferences, allowed: readonly string[], fallback: string) {
  ctx.setters[capital(key)] = (value: unknown) =>
    ctx.commit({ [key]: allowed.includes(value as string) ? value : fallback });
}
