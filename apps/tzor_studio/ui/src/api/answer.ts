// Every answer from the desktop or the API is parsed by its schema. A value that does not fit
// fails like a failed command, with a text naming the command and the first path that failed:
// "get_snapshot: devices[3].battery: expected number". Such a failure is an `AnswerShapeError`,
// so the page log tells it from the back end's own error texts. The schema is read fast
// (./schemas/fast): the members it lists are checked, the others pass through.
import { z, type ZodIssue, type ZodTypeAny } from "zod";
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

function misfit(source: string, issues: readonly ZodIssue[], prefix: readonly (string | number)[] = []): AnswerShapeError {
  const issue = deepest(issues[0]);
  const error = new AnswerShapeError(source, issuePath([...prefix, ...issue.path]), issueProblem(issue));
  for (const listener of Array.from(misfitListeners)) listener(error);
  return error;
}

export function parseAnswer<S extends ZodTypeAny>(source: string, schema: S, value: unknown): z.output<S> {
  const result = fast(schema).safeParse(value);
  if (result.success) return result.data;
  throw misfit(source, result.error.issues);
}

// A message-channel turn: the page draws a due frame and takes waiting input before the next
// slice, without a timer's minimum delay.
const nextTurn = () =>
  new Promise<void>((done) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      done();
    };
    channel.port2.postMessage(0);
  });

// The schema with the list's entries left unchecked, made once per schema and list.
const envelopes = new WeakMap<ZodTypeAny, Map<string, ZodTypeAny>>();
function envelopeOf(schema: z.AnyZodObject, key: string): ZodTypeAny {
  let byKey = envelopes.get(schema);
  if (!byKey) envelopes.set(schema, (byKey = new Map()));
  let envelope = byKey.get(key);
  if (!envelope) byKey.set(key, (envelope = fast(schema.extend({ [key]: z.array(z.unknown()) }))));
  return envelope;
}

// parseAnswer for an answer with one long list (a batch of a thousand results): the list's
// entries are checked in slices of about `budgetMs` each, so the check never holds the page
// for longer than a frame. The result and the first failure, with its path, are those of
// parseAnswer on the whole answer.
export async function parseAnswerInSlices<T extends z.ZodRawShape, K extends keyof T & string>(
  source: string,
  schema: z.ZodObject<T>,
  key: K,
  value: unknown,
  budgetMs = 8,
): Promise<z.output<z.ZodObject<T>>> {
  const list = schema.shape[key];
  if (!(list instanceof z.ZodArray)) return parseAnswer(source, schema, value);
  const rest = envelopeOf(schema, key).safeParse(value);
  if (!rest.success) throw misfit(source, rest.error.issues);
  const items = (rest.data as Record<string, unknown[]>)[key];
  const entry = fast(list.element as ZodTypeAny);
  const out: unknown[] = new Array(items.length);
  let sliceStart = performance.now();
  for (let i = 0; i < items.length; i += 1) {
    const checked = entry.safeParse(items[i]);
    if (!checked.success) throw misfit(source, checked.error.issues, [key, i]);
    out[i] = checked.data;
    if (performance.now() - sliceStart > budgetMs && i + 1 < items.length) {
      await nextTurn();
      sliceStart = performance.now();
    }
  }
  return { ...(rest.data as object), [key]: out } as z.output<z.ZodObject<T>>;
}
