// Every answer from the desktop or the API is parsed by its schema. A value that does not fit
// fails like a failed command, with a text naming the command and the first path that failed:
// "get_snapshot: devices[3].battery: expected number". Such a failure is an `AnswerShapeError`,
// so the page log tells it from the back end's own error texts. A back-end event's payload is read
// the same way (`parseEvent`); one that does not fit is reported and dropped. The schema is read fast
// (./schemas/fast): the members it lists are checked, the others pass through.
import type { ZodIssue, ZodTypeAny, z } from "zod";
import { fast } from "./schemas/fast";

export class AnswerShapeError extends Error {
  readonly source: string;
  readonly path: string;
  constructor(source: string, path: string, problem: string) {
    super(path === "" ? `${source}: ${problem}` : `${source}: ${path}: ${problem}`);
    this.name = "AnswerShapeError";
    this.source = source;
    this.path = path;
  }
}

export function issuePath(path: readonly (string | number)[]): string {
  let out = "";
  for (const part of path) out += typeof part === "number" ? `[${part}]` : out === "" ? part : `.${part}`;
  return out;
}

function issueProblem(issue: ZodIssue): string {
  switch (issue.code) {
    case "invalid_type":
      return `expected ${issue.expected}`;
    case "invalid_literal":
      return `expected ${JSON.stringify(issue.expected)}`;
    case "invalid_enum_value":
      return `expected one of ${issue.options.map((o) => JSON.stringify(o)).join(", ")}`;
    case "invalid_union":
      return "fits none of its forms";
    default:
      return issue.message.charAt(0).toLowerCase() + issue.message.slice(1);
  }
}

// A union's own issue says little; the branch that got furthest names the real fault.
function deepest(issue: ZodIssue): ZodIssue {
  if (issue.code !== "invalid_union") return issue;
  let best: ZodIssue = issue;
  for (const branch of issue.unionErrors) {
    const first = branch.issues[0];
    if (first && first.path.length > best.path.length) best = deepest(first);
  }
  return best;
}

type Misfit = (error: AnswerShapeError) => void;
const misfitListeners = new Set<Misfit>();

// The page that shows a log subscribes here; a misfit is reported once, where it is found.
export function onAnswerMisfit(listener: Misfit): () => void {
  misfitListeners.add(listener);
  return () => {
    misfitListeners.delete(listener);
  };
}

// The first path that failed and what is wrong there, or null when the value fits.
function firstMisfit(result: z.SafeParseReturnType<unknown, unknown>): [path: string, problem: string] | null {
  if (result.success) return null;
  const issue = deepest(result.error.issues[0]);
  return [issuePath(issue.path), issueProblem(issue)];
}

export function parseAnswer<S extends ZodTypeAny>(source: string, schema: S, value: unknown): z.output<S> {
  const result = fast(schema).safeParse(value);
  const misfit = firstMisfit(result);
  if (misfit === null) return result.data;
  const error = new AnswerShapeError(source, ...misfit);
  for (const listener of Array.from(misfitListeners)) listener(error);
  throw error;
}

// An event's payload that does not fit its schema, named as an answer's misfit is:
// "presenter/visibility: expected boolean". The payload is dropped where it arrives.
export class EventShapeError extends Error {
  readonly event: string;
  readonly path: string;
  constructor(event: string, path: string, problem: string) {
    super(path === "" ? `${event}: ${problem}` : `${event}: ${path}: ${problem}`);
    this.name = "EventShapeError";
    this.event = event;
    this.path = path;
  }
}

type EventMisfit = (error: EventShapeError) => void;
const eventMisfitListeners = new Set<EventMisfit>();

export function onEventMisfit(listener: EventMisfit): () => void {
  eventMisfitListeners.add(listener);
  return () => {
    eventMisfitListeners.delete(listener);
  };
}

// The payload read by its schema, or `undefined` after the misfit has been reported.
export function parseEvent<S extends ZodTypeAny>(
  event: string,
  schema: S,
  payload: unknown,
): { payload: z.output<S> } | undefined {
  const result = fast(schema).safeParse(payload);
  const misfit = firstMisfit(result);
  if (misfit === null) return { payload: result.data };
  const error = new EventShapeError(event, ...misfit);
  for (const listener of Array.from(eventMisfitListeners)) listener(error);
  return undefined;
}
