// The Study Info tab's fields the operator typed but did not save, kept per gateway scope for the
// page's lifetime: switching to another tab of the tool unmounts the panel, and coming back shows
// what was typed. Unsaved shared values are dropped once the saved defaults they were typed over
// change (a save, or another window's save).
import type { StudyMetadata } from "./metadata";

export interface DefaultsFields {
  study: string;
  session: string;
  auto: boolean;
}

interface Unsaved {
  // The saved defaults the fields were typed over, and the fields.
  base: DefaultsFields;
  fields: DefaultsFields;
}

const defaultsByScope = new Map<string, Unsaved>();
const draftsByScope = new Map<string, Record<string, StudyMetadata>>();

const same = (a: DefaultsFields, b: DefaultsFields) =>
  a.study === b.study && a.session === b.session && a.auto === b.auto;

// The fields to show for these saved defaults: the unsaved ones while they were typed over them.
export function defaultsFields(scope: string, saved: DefaultsFields): DefaultsFields {
  const u = defaultsByScope.get(scope);
  if (u && same(u.base, saved)) return u.fields;
  defaultsByScope.delete(scope);
  return saved;
}

export function keepDefaultsFields(scope: string, saved: DefaultsFields, fields: DefaultsFields) {
  if (same(saved, fields)) defaultsByScope.delete(scope);
  else defaultsByScope.set(scope, { base: saved, fields });
}

export function unsavedDrafts(scope: string): Record<string, StudyMetadata> {
  return draftsByScope.get(scope) ?? {};
}

export function keepDraft(scope: string, deviceId: number, draft: StudyMetadata) {
  draftsByScope.set(scope, { ...unsavedDrafts(scope), [String(deviceId)]: draft });
}

// Drafts that reached the scope's record (a send) are no longer only typed.
export function forgetDrafts(scope: string) {
  draftsByScope.delete(scope);
}
