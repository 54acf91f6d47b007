import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { z } from "zod";
import { systemClock } from "./live-link";
import {
  answerFieldsOf,
  Autosaver,
  conditionHolds,
  countedItems,
  expandAnswers,
  fallbackKey,
  launcherText,
  multiOptionIsOpen,
  progress,
  progressText,
  rangeStep,
  savedAtText,
  singleOptionIsOpen,
  visibleItems,
  type Answers,
  type Question,
  type QuestionnaireFile,
  type SaveStatus,
} from "./questionnaire";
import { syncQuestionnaire, type QuestionnaireState } from "./stores";

const FILE = JSON.parse(
  readFileSync(join(__dirname, "..", "..", "public", "questionnaires.json"), "utf8"),
) as QuestionnaireFile & Record<string, unknown>;
const slot = (id: string) => FILE.slots.find((s) => s.id === id)!.questions;

describe("dependencies", () => {
  const dep = (type: string, value: string | string[]) => ({ questionId: "a", condition: { type, value } });
  it.each<[string, ReturnType<typeof dep>, Answers, boolean]>([
    ["equals ignores case and blanks", dep("equals", " yes "), { a: "YES" }, true],
    ["equals takes a list's first value", dep("equals", ["Yes", "No"]), { a: "yes" }, true],
    ["equals on a list answer joins it", dep("equals", "a,b"), { a: ["A", "B"] }, true],
    ["equals a number", dep("equals", "0"), { a: 0 }, true],
    ["notEquals", dep("notEquals", "0"), { a: 40 }, true],
    ["notEquals the same", dep("notEquals", "0"), { a: "0" }, false],
    ["notEquals unanswered fails", dep("notEquals", "0"), {}, false],
    ["an empty answer fails", dep("equals", ""), { a: "" }, false],
    ["containsAny of a list", dep("containsAny", ["Employed", "Student"]), { a: ["Student"] }, true],
    ["containsAny is a substring test", dep("containsAny", ["Employed", "Student"]), { a: ["Unemployed"] }, true],
    ["containsAny with none", dep("containsAny", ["Employed"]), { a: ["Retired"] }, false],
    ["containsAny skips empty values", dep("containsAny", ["", "x"]), { a: "abc" }, false],
    ["another type fails", dep("greaterThan", "1"), { a: "5" }, false],
  ])("%s", (_, d, answers, holds) => {
    expect(conditionHolds(d, answers)).toBe(holds);
  });
});

describe("counting", () => {
  const qs: Question[] = [
    { id: "h", text: "H", type: "section-header" },
    { id: "r", text: "R", type: "range", range: [1, 5] },
    { id: "m", text: "M", type: "multi-choice", options: ["a", "b"] },
    { id: "c", text: "C", type: "camera" },
    {
      id: "d",
      text: "D",
      type: "open",
      dependencies: [{ questionId: "r", condition: { type: "equals", value: "5" } }],
    },
  ];
  it("counts visible questions but section headers and camera items; an empty list is answered, an untouched range is not", () => {
    expect(visibleItems(qs, {}).map((q) => q.id)).toEqual(["h", "r", "m", "c"]);
    expect(countedItems(qs, {}).map((q) => q.id)).toEqual(["r", "m"]);
    expect(progress(qs, { m: [] })).toEqual({ answered: 1, total: 2 });
    expect(progress(qs, { m: [], r: 5 })).toEqual({ answered: 2, total: 3 });
    expect(progressText(1, 3)).toBe("1 required fields complete · 2 required fields remaining");
    expect(progressText(3, 3)).toBe("3 required fields complete · all required fields complete");
  });

  it("the packaged q0 asks the camera item only with consent, and can be completed either way", () => {
    const q0 = slot("q0");
    const answers: Answers = {
      intake_device: "7",
      intake_participant_id: "P",
      intake_nickname: "A",
      intake_electrode_distance_cm: 20,
      intake_emoji_choice: "🙂",
    };
    const no = { ...answers, intake_photo_consent: "No" };
    const yes = { ...answers, intake_photo_consent: "Yes" };
    expect(visibleItems(q0, no).some((q) => q.id === "intake_photo_capture")).toBe(false);
    expect(visibleItems(q0, yes).some((q) => q.id === "intake_photo_capture")).toBe(true);
    for (const a of [no, yes]) expect(progress(q0, a).answered).toBe(progress(q0, a).total);
  });

  it("a work-hours answer of 0 leaves out the four BAT items", () => {
    const ids = (a: Answers) =>
      visibleItems(slot("q3"), a)
        .map((q) => q.id)
        .filter((id) => id.startsWith("bat_"));
    expect(ids({ demog_employment: ["Employed"], demog_work_hours: 0 })).toEqual([]);
    expect(ids({ demog_employment: ["Employed"], demog_work_hours: 20 })).toEqual([
      "bat_ex1",
      "bat_md1",
      "bat_ci4",
      "bat_ei5",
    ]);
  });
});

describe("answer fields", () => {
  it("ticking Student sends employment_student 1, the other three 0, without demog_employment", () => {
    const q3 = slot("q3");
    const out = expandAnswers(q3, { demog_employment: ["Student"], demog_age: 30 });
    expect(out).toEqual({
      demog_age: 30,
      employment_employed: 0,
      employment_student: 1,
      employment_unemployed: 0,
      employment_not_on_market: 0,
      ...zeroSubstances(),
    });
    expect(Object.keys(answerFieldsOf(q3))).toEqual(["demog_employment", "demog_substances_used"]);
    expect(answerFieldsOf(slot("q0"))).toEqual({});
  });

  function zeroSubstances() {
    const q = slot("q3").find((x) => x.id === "demog_substances_used")!;
    return Object.fromEntries(Object.values(q.answerFields!).map((f) => [f, 0]));
  }

  it("cuts open entries at their first semicolon", () => {
    const qs: Question[] = [
      {
        id: "x",
        text: "X",
        type: "multi-choice-open",
        options: ["Other: please say", "A"],
        answerFields: { "Other: please say": "x_other", A: "x_a" },
      },
    ];
    expect(expandAnswers(qs, { x: ["Other: please say; my text; more"] })).toEqual({ x_other: 1, x_a: 0 });
  });

  it.each([
    ["Other: what", true, false],
    ["Something other, namely", true, false],
    ["Yes, namely [open text]", true, false],
    ["Brand namely: x", true, true],
    ["Pill name: x", false, true],
    ["Yes, other contraceptive pill (name)", false, false],
  ])("%j opens a text field (multi %s, single %s)", (option, multi, single) => {
    expect([multiOptionIsOpen(option), singleOptionIsOpen(option)]).toEqual([multi, single]);
  });

  it("range steps, launcher texts, saved stamps and the fallback key", () => {
    expect([rangeStep([0, 50]), rangeStep([0, 1.5])]).toEqual([1, 0.015]);
    expect([
      launcherText("q0", undefined, false),
      launcherText("q0", undefined, true),
      launcherText("q1", "in_progress", false),
      launcherText("q3", "completed", true),
    ]).toEqual([
      "Start questionnaire 1",
      "Questionnaire 1 in progress",
      "Questionnaire 2 in progress",
      "Questionnaire 4 completed",
    ]);
    expect(savedAtText(new Date(2026, 0, 2, 9, 5))).toBe("Saved at 09:05");
    expect(fallbackKey(7, "q3")).toBe("questionnaire:unsaved:7:q3");
  });
});

describe("sync from snapshots", () => {
  it("copies slot objects key by key, other keys into q0, and known progress states only", () => {
    let s: QuestionnaireState = { answers: new Map(), progress: new Map() };
    s = syncQuestionnaire(s, 7, { q1: { a: 1 } }, {});
    s = syncQuestionnaire(
      s,
      7,
      { q1: { b: 2 }, loose: "x", list: ["l"], "": 3 },
      { q1: { status: "completed" }, q2: { status: "unknown" }, q3: "x" },
    );
    expect(s.answers.get(7)).toEqual({ q1: { a: 1, b: 2 }, q0: { loose: "x", list: ["l"] } });
    expect(s.progress.get(7)).toEqual({ q1: "completed" });
    expect(syncQuestionnaire(s, 7, {}, {})).toBe(s);
  });
});

describe("autosave", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function saver(saveResults: boolean[]) {
    const saves: Answers[] = [];
    const submits: Answers[] = [];
    const fallbacks: Answers[] = [];
    const statuses: SaveStatus[] = [];
    const pending: ((ok: boolean) => void)[] = [];
    const s = new Autosaver({
      clock: systemClock,
      onStatus: (x) => statuses.push(x),
      save: (a) => {
        saves.push(a);
        const ok = saveResults.shift();
        if (ok === undefined)
          return new Promise((resolve, reject) => pending.push((v) => (v ? resolve(null) : reject(new Error("x")))));
        return ok ? Promise.resolve() : Promise.reject(new Error("down"));
      },
      submit: async (a) => void submits.push(a),
      writeFallback: (a) => fallbacks.push(a),
    });
    return { s, saves, submits, fallbacks, statuses, pending };
  }

  it("saves 1.5 s after the last change, with the latest answers", async () => {
    const h = saver([true]);
    h.s.changed({ a: "1" });
    await vi.advanceTimersByTimeAsync(1000);
    h.s.changed({ a: "12" });
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.saves).toEqual([{ a: "12" }]);
    expect(h.statuses).toEqual(["saving", "saved"]);
  });

  it("retries three times 5 s apart, then writes the fallback copy; a later change starts afresh", async () => {
    const h = saver([false, false, false, false, false]);
    h.s.changed({ a: "1" });
    await vi.advanceTimersByTimeAsync(1500);
    for (let i = 0; i < 3; i += 1) {
      expect(h.saves).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(4999);
      expect(h.saves).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(h.saves).toHaveLength(4);
    expect(h.fallbacks).toEqual([{ a: "1" }]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.saves).toHaveLength(4);
    h.s.changed({ a: "2" });
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.saves).toHaveLength(5);
    expect(h.statuses.at(-1)).toBe("error");
  });

  it("the manual retry saves the latest answers at once", async () => {
    const h = saver([false, true]);
    h.s.changed({ a: "1" });
    await vi.advanceTimersByTimeAsync(1500);
    h.s.retryNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.saves).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.saves).toHaveLength(2);
    expect(h.statuses.at(-1)).toBe("saved");
  });

  it("a submit cancels the save scheduled just before it and any pending retry; nothing is saved after it", async () => {
    const h = saver([false]);
    h.s.changed({ a: "1" });
    await vi.advanceTimersByTimeAsync(1500);
    h.s.changed({ a: "2" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(await h.s.submit({ a: "2" })).toBe(true);
    h.s.changed({ a: "3" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.saves).toEqual([{ a: "1" }]);
    expect(h.submits).toEqual([{ a: "2" }]);
  });

  it("a save already under way when the submit starts cannot turn the status back", async () => {
    const h = saver([]);
    h.s.changed({ a: "1" });
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.pending).toHaveLength(1);
    await h.s.submit({ a: "1" });
    h.pending[0](false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.saves).toHaveLength(1);
    expect(h.statuses.at(-1)).toBe("saved");
  });
});

// The packaged file's format: what the runner and the analysis read of it.
const Id = z.string().regex(/^[a-z][a-z0-9_]*$/);
const Condition = z.object({
  questionId: Id,
  condition: z.object({
    type: z.enum(["equals", "notEquals", "containsAny"]),
    value: z.union([z.string(), z.array(z.string())]),
  }),
});
const Item = z
  .object({
    id: Id,
    text: z.string().min(1),
    type: z.enum([
      "open",
      "range",
      "multi-choice",
      "multi-choice-open",
      "constrained-choice",
      "constrained-choice-open",
      "camera",
      "section-header",
    ]),
    validation: z.string().optional(),
    section: z.string().optional(),
    notes: z.string().optional(),
    dependencies: z.array(Condition).optional(),
    options: z.array(z.string().min(1)).optional(),
    answerFields: z.record(Id).optional(),
    range: z.tuple([z.number(), z.number()]).optional(),
    rangeLabels: z.tuple([z.string(), z.string()]).optional(),
  })
  .strict();
const Format = z
  .object({
    version: z.number().int().min(3),
    language: z.string().regex(/^[a-z]{2,3}(-[A-Z]{2,3})?$/),
    title: z.string().min(1),
    sourceMd: z.string().optional(),
    fetchedAt: z.string().optional(),
    slots: z
      .array(
        z
          .object({
            id: z.enum(["q0", "q1", "q2", "q3"]),
            title: z.string().min(1),
            introText: z.string().optional(),
            questions: z.array(Item),
          })
          .strict(),
      )
      .min(1),
  })
  .strict();

describe("the packaged questionnaire file", () => {
  const items = FILE.slots.flatMap((s) => s.questions.map((q) => ({ ...q, slot: s.id })));
  const byId = new Map(items.map((q) => [q.id, q]));

  it("fits the format, with its header and 78 items under unique ids", () => {
    expect(() => Format.parse(FILE)).not.toThrow();
    expect({
      version: FILE.version,
      language: FILE.language,
      title: FILE.title,
      sourceMd: FILE.sourceMd,
      fetchedAt: FILE.fetchedAt,
    }).toEqual({
      version: 3,
      language: "en",
      title: "TZO Studio Participant Questionnaires (EN)",
      sourceMd: "Qualtrics Questions.md",
      fetchedAt: "2026-08-18T00:00:00Z",
    });
    expect(FILE.slots.map((s) => [s.id, s.title, s.questions.length])).toEqual([
      ["q0", "Intake — new participant", 7],
      ["q1", "Session 1 — Baseline & hair cortisol", 36],
      ["q2", "Mood scale — per session", 2],
      ["q3", "End questionnaire — intervention, demographics, BAT, lifestyle", 33],
    ]);
    expect(byId.size).toBe(78);
    expect(items.some((q) => q.type === "multi-choice-open" || q.type === "section-header")).toBe(false);
    expect(FILE.slots[3].introText).toBe(
      "Almost done! Finally, we’d like a bit of background information on your life, and the state in which you arrived at our experiment.",
    );
  });

  it("lists q0 as given, with its types and the camera item asked on consent", () => {
    expect(slot("q0").map((q) => [q.id, q.type, q.section])).toEqual([
      ["intake_device", "open", "Intake"],
      ["intake_participant_id", "open", "Intake"],
      ["intake_nickname", "open", "Intake"],
      ["intake_electrode_distance_cm", "range", "Intake"],
      ["intake_photo_consent", "constrained-choice", "Intake"],
      ["intake_photo_capture", "camera", "Intake"],
      ["intake_emoji_choice", "open", "Intake"],
    ]);
    expect(byId.get("intake_electrode_distance_cm")).toMatchObject({ range: [0, 50], rangeLabels: ["0 cm", "50 cm"] });
    expect(byId.get("intake_photo_consent")).toMatchObject({ options: ["Yes", "No"], validation: "yes = 1, no = 0" });
  });

  it.each<[string, string[], [number, number], [string, string]]>([
    [
      "DSST — Daily life stressors (past month)",
      [
        "major_stressor_int",
        "dsst_health_int",
        "dsst_finance_int",
        "dsst_work_int",
        "dsst_sec_empl_int",
        "dsst_housing_int",
        "dsst_famfriends_int",
        "dsst_acquaintances_int",
        "dsst_soc_obl_int",
        "dsst_other_int",
      ],
      [1, 5],
      ["not at all", "very much"],
    ],
    [
      "ERSS — Emotion regulation",
      [
        "erss_cog_reapp",
        "erss_distraction",
        "erss_accept",
        "erss_suppression",
        "erss_prob_solving",
        "erss_calming",
        "erss_savoring",
        "erss_rumination",
      ],
      [1, 5],
      ["not at all", "very often"],
    ],
    [
      "CERQ — Cognitive emotion regulation",
      ["cerq_self_blame", "cerq_catastrophize", "cerq_externalize"],
      [1, 5],
      ["not at all", "very often"],
    ],
    [
      "HCS — Health consciousness",
      ["hcs_attentiveness", "hcs_reflection", "hcs_monitoring"],
      [1, 5],
      ["does not describe me", "describes me extremely well"],
    ],
    [
      "Intervention program",
      [
        "interv_attractive",
        "interv_helpful",
        "interv_approval",
        "interv_goodidea",
        "interv_similar",
        "interv_confidence",
        "interv_easy",
        "interv_intent",
      ],
      [1, 5],
      ["strongly disagree", "strongly agree"],
    ],
    ["BAT — Burnout Assessment Tool", ["bat_ex1", "bat_md1", "bat_ci4", "bat_ei5"], [1, 5], ["never", "always"]],
    ["Mood scale", ["mq_stress", "mq_arousal"], [-5, 5], ["", ""]],
  ])("the %s scales", (section, ids, range, labels) => {
    const scales = items.filter((q) => q.section === section && q.type === "range");
    expect(scales.map((q) => q.id)).toEqual(ids);
    for (const q of scales) {
      expect(q.range).toEqual(range);
      if (labels[0] !== "") expect(q.rangeLabels).toEqual(labels);
    }
  });

  it("the scale openings, the demographic ranges and the mood labels", () => {
    const starts = (prefix: string, opening: string) =>
      items
        .filter((q) => q.id.startsWith(prefix) || (prefix === "dsst" && q.id === "major_stressor_int"))
        .every((q) => q.text.startsWith(opening));
    expect(starts("dsst", "Please indicate the extent to which you were affected by")).toBe(true);
    expect(
      starts(
        "erss",
        "When something happens that makes me feel an emotion that I want to change, I manage how I am feeling by trying to",
      ),
    ).toBe(true);
    expect(starts("cerq", "In unpleasant, stressful, or threatening situations")).toBe(true);
    expect(byId.get("erss_cog_reapp")!.text.endsWith("trying to reappraise the situation.")).toBe(true);
    const ranges = Object.fromEntries(
      [
        "demog_age",
        "demog_height_cm",
        "demog_weight_kg",
        "demog_work_hours",
        "demog_hours_slept",
        "demog_alc_today_num",
        "demog_alc_weekly_num",
      ].map((id) => [id, [byId.get(id)!.range, byId.get(id)!.rangeLabels, byId.get(id)!.section]]),
    );
    expect(ranges).toEqual({
      demog_age: [[16, 80], ["16", "80"], "Demographics"],
      demog_height_cm: [[50, 300], ["50 cm", "300 cm"], "Demographics"],
      demog_weight_kg: [[30, 200], ["30 kg", "200 kg"], "Demographics"],
      demog_work_hours: [[0, 80], ["0", "80"], "Demographics"],
      demog_hours_slept: [[0, 15], ["0", "15"], "Lifestyle"],
      demog_alc_today_num: [[0, 150], ["0", "150"], "Lifestyle"],
      demog_alc_weekly_num: [[0, 150], ["0", "150"], "Lifestyle"],
    });
    expect([byId.get("mq_stress")!.rangeLabels, byId.get("mq_arousal")!.rangeLabels]).toEqual([
      ["very relaxed", "very nervous"],
      ["very sluggish", "very active"],
    ]);
  });

  it("the choice items carry their exact options and answer fields", () => {
    const options = (id: string) => byId.get(id)!.options;
    expect(options("demog_sex")).toEqual([
      "Woman",
      "Man",
      "Sex could not be determined/registered (also known as intersex)",
      "I don’t know",
      "Prefer not to answer",
    ]);
    expect(byId.get("demog_employment")).toMatchObject({
      type: "multi-choice",
      text: "What’s your current employment status? (multiple answers possible)",
      answerFields: {
        Employed: "employment_employed",
        Student: "employment_student",
        Unemployed: "employment_unemployed",
        "Not on job market/looking for work (e.g. gap year, retired, homemaker)": "employment_not_on_market",
      },
    });
    const substances = byId.get("demog_substances_used")!;
    expect(substances.options).toHaveLength(15);
    expect(Object.keys(substances.answerFields!)).toEqual(substances.options);
    expect(substances.answerFields!["Magic mushrooms/truffles/LSD/2C-B or other psychedelics"]).toBe(
      "substance_psychedelic",
    );
    expect(options("hair_steroid_yn")).toEqual(["No", "Yes, namely [open text]"]);
    expect(options("hair_contraception")).toHaveLength(6);
    expect(options("demog_alc_freq")).toEqual([
      "Never",
      "Once per month or less",
      "2 to 4 times per month",
      "2 to 3 times per week",
      "4 times a week or more",
    ]);
    expect(options("demog_smoke_ever")).toEqual(["No, I never smoked", "Yes, I used to smoke", "Yes"]);
    expect(byId.get("hair_sample_yn")!.validation).toBe("yes = 1, no = 0, done = 2");
    expect(byId.get("demog_age")!.validation).toBe("numeric 16-80 scale (single increments)");
  });

  it("holds the dependency table, each naming an earlier item and one of its options", () => {
    const deps = Object.fromEntries(
      items
        .filter((q) => q.dependencies)
        .map((q) => [q.id, q.dependencies!.map((d) => [d.questionId, d.condition.type, d.condition.value])]),
    );
    expect(deps).toEqual({
      intake_photo_capture: [["intake_photo_consent", "equals", "Yes"]],
      hair_dye_recency: [["hair_dye_yn", "equals", "Yes"]],
      hair_steroid_substance: [["hair_steroid_yn", "equals", "Yes, namely [open text]"]],
      hair_steroid_method: [["hair_steroid_yn", "equals", "Yes, namely [open text]"]],
      hair_steroid_cream_loc: [["hair_steroid_method", "equals", "Cream/ointment elsewhere on the body"]],
      hair_steroid_other_method: [["hair_steroid_method", "equals", "Other"]],
      hair_contraception_otherpill: [["hair_contraception", "equals", "Yes, other contraceptive pill (name)"]],
      hair_contraception_othermethod: [["hair_contraception", "equals", "Other, (please specify)"]],
      interv_intent: [["interv_contact_yn", "equals", "Yes"]],
      demog_gender_other: [["demog_gender", "equals", "I choose to identify as"]],
      demog_work_hours: [["demog_employment", "containsAny", ["Employed", "Student"]]],
      bat_ex1: [["demog_work_hours", "notEquals", "0"]],
      bat_md1: [["demog_work_hours", "notEquals", "0"]],
      bat_ci4: [["demog_work_hours", "notEquals", "0"]],
      bat_ei5: [["demog_work_hours", "notEquals", "0"]],
      demog_smoke_quit: [["demog_smoke_ever", "equals", "Yes, I used to smoke"]],
      demog_smoke_duration: [["demog_smoke_ever", "containsAny", ["Yes, I used to smoke", "Yes"]]],
      demog_smoke_today_num: [["demog_smoke_ever", "equals", "Yes"]],
      demog_smoke_week_num: [["demog_smoke_ever", "equals", "Yes"]],
      demog_alc_today_num: [["demog_alc_freq", "notEquals", "Never"]],
      demog_alc_weekly_num: [["demog_alc_freq", "notEquals", "Never"]],
    });
    for (const s of FILE.slots) {
      s.questions.forEach((q, i) => {
        for (const d of q.dependencies ?? []) {
          const at = s.questions.findIndex((x) => x.id === d.questionId);
          expect(at, `${q.id} depends on ${d.questionId}`).toBeGreaterThanOrEqual(0);
          expect(at).toBeLessThan(i);
          const source = s.questions[at];
          const values = Array.isArray(d.condition.value) ? d.condition.value : [d.condition.value];
          if (source.options) for (const v of values) expect(source.options).toContain(v);
        }
      });
    }
  });

  it("orders q3 by its sections", () => {
    const sections = slot("q3").map((q) => q.section);
    expect(Array.from(new Set(sections))).toEqual([
      "Intervention program",
      "Demographics",
      "BAT — Burnout Assessment Tool",
      "Lifestyle",
    ]);
    expect(
      slot("q3")
        .map((q) => q.id)
        .slice(7, 10),
    ).toEqual(["interv_contact_yn", "interv_intent", "interv_why"]);
    expect(slot("q1").filter((q) => q.section === "Hair cortisol")).toHaveLength(12);
  });
});
