// The questionnaire runner's rules: which items are asked, which count and are answered, how
// multi-choice answers expand into their fields, the autosave with its retries and fallback copy,
// and the submit (which cancels any save still pending, so a late save cannot reopen a submitted
// slot).
import type { Clock } from "./live-link";
import type { Slot } from "./stages";

export type Answer = string | number | string[];
export type Answers = Record<string, Answer>;

export interface Condition {
  questionId: string;
  condition: { type: string; value: string | string[] };
}

export interface Question {
  id: string;
  text: string;
  type: string;
  section?: string;
  validation?: string;
  notes?: string;
  options?: string[];
  range?: [number, number];
  rangeLabels?: [string, string];
  answerFields?: Record<string, string>;
  dependencies?: Condition[];
}

export interface QuestionnaireSlot {
  id: Slot;
  title?: string;
  introText?: string;
  questions: Question[];
}

export interface QuestionnaireFile {
  slots: QuestionnaireSlot[];
}

function answerText(answer: Answer): string {
  return Array.isArray(answer) ? answer.join(",") : String(answer);
}

function hasAnswer(answer: Answer | undefined): answer is Answer {
  return answer !== undefined && answer !== null && answer !== "";
}

export function conditionHolds(dep: Condition, answers: Answers): boolean {
  const answer = answers[dep.questionId];
  if (!hasAnswer(answer)) return false;
  const text = answerText(answer);
  const value = dep.condition.value;
  switch (dep.condition.type) {
    case "equals":
    case "notEquals": {
      const first = Array.isArray(value) ? (value[0] ?? "") : value;
      const same = text.trim().toLowerCase() === String(first).trim().toLowerCase();
      return dep.condition.type === "equals" ? same : !same;
    }
    case "containsAny": {
      const lower = text.toLowerCase();
      const list = Array.isArray(value) ? value : [value];
      return list.some((v) => String(v) !== "" && lower.includes(String(v).toLowerCase()));
    }
    default:
      return false;
  }
}

export function isVisible(q: Question, answers: Answers): boolean {
  if (q.type === "section-header") return true;
  return (q.dependencies ?? []).every((d) => conditionHolds(d, answers));
}

export function visibleItems(questions: Question[], answers: Answers): Question[] {
  return questions.filter((q) => isVisible(q, answers));
}

// A camera item cannot be answered on this page, so it is not required either.
export function countedItems(questions: Question[], answers: Answers): Question[] {
  return visibleItems(questions, answers).filter((q) => q.type !== "section-header" && q.type !== "camera");
}

export function isAnswered(q: Question, answers: Answers): boolean {
  return hasAnswer(answers[q.id]);
}

export function progress(questions: Question[], answers: Answers): { answered: number; total: number } {
  const counted = countedItems(questions, answers);
  return { answered: counted.filter((q) => isAnswered(q, answers)).length, total: counted.length };
}

export function progressText(answered: number, total: number): string {
  const head = `${answered} required fields complete · `;
  return total - answered <= 0
    ? `${head}all required fields complete`
    : `${head}${total - answered} required fields remaining`;
}

export function isMulti(q: Question): boolean {
  return q.type === "multi-choice" || q.type === "multi-choice-open";
}

export function expandAnswers(questions: Question[], answers: Answers): Record<string, unknown> {
  const out: Record<string, unknown> = { ...answers };
  for (const q of questions) {
    if (!isMulti(q) || !q.answerFields) continue;
    const value = answers[q.id];
    const chosen = new Set((Array.isArray(value) ? value : []).map((e) => e.split(";")[0].trim()));
    delete out[q.id];
    for (const [option, field] of Object.entries(q.answerFields)) out[field] = chosen.has(option) ? 1 : 0;
  }
  return out;
}

export function answerFieldsOf(questions: Question[]): Record<string, Record<string, string>> {
  const out: Record<string, Record<string, string>> = {};
  for (const q of questions) if (isMulti(q) && q.answerFields) out[q.id] = q.answerFields;
  return out;
}

// Open options: which choices take a typed specification.
export function multiOptionIsOpen(option: string): boolean {
  const l = option.toLowerCase();
  return l.includes("other:") || l.includes("other,") || l.includes("namely:") || l.startsWith("yes, namely");
}

export function singleOptionIsOpen(option: string): boolean {
  const l = option.toLowerCase();
  return l.includes("namely:") || l.includes("name:");
}

export function optionEntryMatches(entry: string, option: string): boolean {
  return entry === option || entry.startsWith(`${option}; `);
}

export function withOpenText(option: string, text: string): string {
  return `${option}; ${text}`;
}

export function rangeStep(range: [number, number]): number {
  return Number.isInteger(range[0]) && Number.isInteger(range[1]) ? 1 : (range[1] - range[0]) / 100;
}

export function fallbackKey(deviceId: number, slot: string): string {
  return `questionnaire:unsaved:${deviceId}:${slot}`;
}

export function launcherText(
  slot: Slot,
  progressState: "in_progress" | "completed" | undefined,
  hasAnswers: boolean,
): string {
  const n = Number(slot.slice(1)) + 1;
  if (progressState === "completed") return `Questionnaire ${n} completed`;
  if (progressState === "in_progress" || hasAnswers) return `Questionnaire ${n} in progress`;
  return `Start questionnaire ${n}`;
}

export function savedAtText(at: Date): string {
  return `Saved at ${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
}

export const AUTOSAVE_DEBOUNCE_MS = 1500;
export const AUTOSAVE_RETRIES = 3;
export const AUTOSAVE_RETRY_MS = 5000;

export type SaveStatus = "idle" | "saving" | "saved" | "error";

export interface AutosaveDeps {
  save(answers: Answers): Promise<unknown>;
  submit(answers: Answers): Promise<unknown>;
  writeFallback(answers: Answers): void;
  onStatus(status: SaveStatus): void;
  clock: Clock;
}

// One dialog's saving: debounced autosave with retries, the manual retry, and the submit.
export class Autosaver {
  private timer: unknown = null;
  private retries = 0;
  private latest: Answers | null = null;
  private submitting = false;
  private generation = 0;

  constructor(private readonly deps: AutosaveDeps) {}

  private cancel() {
    if (this.timer !== null) this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  changed(answers: Answers) {
    if (this.submitting) return;
    this.cancel();
    this.retries = 0;
    this.latest = answers;
    this.timer = this.deps.clock.setTimeout(() => {
      this.timer = null;
      void this.run(answers);
    }, AUTOSAVE_DEBOUNCE_MS);
  }

  private async run(answers: Answers) {
    if (this.submitting) return;
    const generation = this.generation;
    this.deps.onStatus("saving");
    try {
      await this.deps.save(answers);
      if (generation !== this.generation || this.submitting) return;
      this.retries = 0;
      this.latest = null;
      this.deps.onStatus("saved");
    } catch {
      if (generation !== this.generation || this.submitting) return;
      if (this.retries < AUTOSAVE_RETRIES) {
        this.retries += 1;
        this.deps.onStatus("error");
        const next = this.latest ?? answers;
        this.timer = this.deps.clock.setTimeout(() => {
          this.timer = null;
          void this.run(next);
        }, AUTOSAVE_RETRY_MS);
      } else {
        this.deps.writeFallback(this.latest ?? answers);
        this.deps.onStatus("error");
      }
    }
  }

  retryNow() {
    if (this.submitting) return;
    this.cancel();
    this.retries = 0;
    if (this.latest) void this.run(this.latest);
  }

  // Cancels whatever save is pending; none is sent from here on, and the answer of one already
  // under way is disregarded.
  async submit(answers: Answers): Promise<boolean> {
    this.cancel();
    this.submitting = true;
    this.generation += 1;
    this.deps.onStatus("saving");
    try {
      await this.deps.submit(answers);
      this.deps.onStatus("saved");
      return true;
    } catch {
      this.submitting = false;
      this.deps.onStatus("error");
      return false;
    }
  }

  dispose() {
    this.cancel();
  }
}
