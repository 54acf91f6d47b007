// The stage questionnaire dialog, its launcher and its route.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate, useParams } from "react-router-dom";
import { toast } from "sonner";
import { create } from "zustand";
import { Btn } from "./controls";
import { useCoordinator, useCoordStore } from "./context";
import { systemClock } from "./live-link";
import {
  answerFieldsOf,
  Autosaver,
  countedItems,
  expandAnswers,
  fallbackKey,
  isAnswered,
  launcherText,
  multiOptionIsOpen,
  optionEntryMatches,
  progress,
  progressText,
  rangeStep,
  savedAtText,
  singleOptionIsOpen,
  visibleItems,
  withOpenText,
  type Answer,
  type Answers,
  type Question,
  type QuestionnaireFile,
  type SaveStatus,
} from "./questionnaire";
import { setAnswer } from "./stores";
import { isSlot, slotOfStage, type Slot } from "./stages";
import { newUuid } from "./uuid";

interface FileState {
  file: QuestionnaireFile | null;
  loadStatus: "idle" | "loading" | "loaded" | "error";
}

const useFile = create<FileState>(() => ({ file: null, loadStatus: "idle" }));

// Once per page, from the page's own origin, never from a cache; again only after a failure.
export function loadQuestionnaireFile(force = false) {
  const { loadStatus } = useFile.getState();
  if (loadStatus === "loading" || loadStatus === "loaded" || (loadStatus === "error" && !force)) return;
  useFile.setState({ loadStatus: "loading" });
  fetch(new URL("/questionnaires.json", window.location.href).toString(), { cache: "no-store" })
    .then(async (r) => {
      if (!r.ok) throw new Error(`HTTP ${r.status}`);
      const doc = (await r.json()) as QuestionnaireFile;
      if (!doc || !Array.isArray(doc.slots)) throw new Error("no slots");
      useFile.setState({ file: doc, loadStatus: "loaded" });
    })
    .catch(() => useFile.setState({ loadStatus: "error" }));
}

function QuestionItem({
  q,
  value,
  onChange,
}: {
  q: Question;
  value: Answer | undefined;
  onChange: (v: Answer | undefined) => void;
}) {
  const name = `q-${q.id}`;
  switch (q.type) {
    case "section-header":
      return <h3 style={{ letterSpacing: "0.2em", textTransform: "uppercase" }}>{q.text}</h3>;
    case "open":
      return (
        <label>
          <span className="coord-label">{q.text}</span>
          <input
            className="coord-input"
            value={typeof value === "string" ? value : value === undefined ? "" : String(value)}
            onChange={(e) => onChange(e.target.value)}
          />
        </label>
      );
    case "range": {
      const range = q.range ?? [0, 100];
      const shown = typeof value === "number" ? value : range[0];
      return (
        <div>
          <label className="coord-label" htmlFor={name}>
            {q.text} <span data-testid="range-value">{shown}</span>
          </label>
          <input
            id={name}
            type="range"
            min={range[0]}
            max={range[1]}
            step={rangeStep(range)}
            value={shown}
            onChange={(e) => onChange(Number(e.target.value))}
            style={{ width: "100%" }}
          />
          <div style={{ display: "flex", justifyContent: "space-between" }} className="coord-muted">
            <span>{q.rangeLabels?.[0]}</span>
            <span>{q.rangeLabels?.[1]}</span>
          </div>
        </div>
      );
    }
    case "multi-choice":
    case "multi-choice-open": {
      const list = Array.isArray(value) ? value : [];
      const open = q.type === "multi-choice-open";
      return (
        <fieldset>
          <legend className="coord-label">{q.text}</legend>
          {(q.options ?? []).map((option) => {
            const ticked = list.some((e) => (open ? optionEntryMatches(e, option) : e === option));
            const entry = list.find((e) => e.startsWith(`${option}; `));
            return (
              <div key={option}>
                <label>
                  <input
                    type="checkbox"
                    checked={ticked}
                    onChange={(e) => {
                      const rest = list.filter((x) => !(open ? optionEntryMatches(x, option) : x === option));
                      onChange(e.target.checked ? [...rest, option] : rest);
                    }}
                  />{" "}
                  {option}
                </label>
                {open && ticked && multiOptionIsOpen(option) ? (
                  <input
                    className="coord-input"
                    placeholder="Please specify…"
                    aria-label={`Other: ${option} — please specify`}
                    value={entry ? entry.slice(option.length + 2) : ""}
                    onChange={(e) => {
                      const rest = list.filter((x) => !optionEntryMatches(x, option));
                      onChange(e.target.value === "" ? rest : [...rest, withOpenText(option, e.target.value)]);
                    }}
                  />
                ) : null}
              </div>
            );
          })}
        </fieldset>
      );
    }
    case "constrained-choice":
    case "constrained-choice-open": {
      const text = typeof value === "string" ? value : "";
      const open = q.type === "constrained-choice-open";
      return (
        <fieldset>
          <legend className="coord-label">{q.text}</legend>
          {(q.options ?? []).map((option) => {
            const chosen = open ? optionEntryMatches(text, option) : text === option;
            return (
              <div key={option}>
                <label>
                  <input type="radio" name={name} checked={chosen} onChange={() => onChange(option)} /> {option}
                </label>
                {open && chosen && singleOptionIsOpen(option) ? (
                  <input
                    className="coord-input"
                    placeholder="Please specify…"
                    aria-label={`${option} — please specify`}
                    value={text.startsWith(`${option}; `) ? text.slice(option.length + 2) : ""}
                    onChange={(e) => onChange(e.target.value === "" ? option : withOpenText(option, e.target.value))}
                  />
                ) : null}
              </div>
            );
          })}
        </fieldset>
      );
    }
    case "camera":
      return (
        <div>
          <span className="coord-label">{q.text}</span>
          <Btn disabled>Take photo (camera capture not supported in browser — choose emoji instead)</Btn>
        </div>
      );
    default:
      return <p style={{ color: "var(--c-error)" }}>Unknown question type: {q.type}</p>;
  }
}

const EMPTY: Answers = {};

export function QuestionnaireDialog({
  deviceId,
  slot,
  onClose,
  onComplete,
}: {
  deviceId: number;
  slot: Slot;
  onClose: () => void;
  onComplete: () => void;
}) {
  const runtime = useCoordinator();
  const { stores, client } = runtime;
  const { file, loadStatus } = useFile();
  useEffect(() => loadQuestionnaireFile(), []);
  const answers = useCoordStore(
    (s) => s.questionnaires,
    (s) => s.answers.get(deviceId)?.[slot] ?? EMPTY,
  );
  const slotDoc = file?.slots.find((s) => s.id === slot);
  const questions = useMemo(() => slotDoc?.questions ?? [], [slotDoc]);
  const visible = visibleItems(questions, answers);
  const counted = countedItems(questions, answers);
  const { answered, total } = progress(questions, answers);
  const [index, setIndex] = useState(0);
  const [status, setStatus] = useState<SaveStatus>("idle");
  const [savedAt, setSavedAt] = useState<Date | null>(null);
  const [submitted, setSubmitted] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const current = visible[Math.min(index, Math.max(0, visible.length - 1))];
  const last = index >= visible.length - 1;
  const allAnswered = counted.every((q) => isAnswered(q, answers));

  const saverRef = useRef<Autosaver | null>(null);
  const questionsRef = useRef(questions);
  questionsRef.current = questions;
  if (!saverRef.current) {
    saverRef.current = new Autosaver({
      clock: systemClock,
      onStatus: (s) => {
        setStatus(s);
        if (s === "saved") setSavedAt(new Date());
      },
      save: (a) => {
        if (!client) return Promise.reject(new Error("no client"));
        return client.saveQuestionnaire(
          deviceId,
          { [slot]: expandAnswers(questionsRef.current, a) },
          undefined,
          answerFieldsOf(questionsRef.current),
        );
      },
      submit: (a) => {
        if (!client) return Promise.reject(new Error("no client"));
        return client.saveQuestionnaire(
          deviceId,
          { [slot]: expandAnswers(questionsRef.current, a) },
          { questionnaire_id: slot, status: "completed" },
          answerFieldsOf(questionsRef.current),
        );
      },
      writeFallback: (a) => {
        try {
          window.localStorage.setItem(
            fallbackKey(deviceId, slot),
            JSON.stringify({ deviceId, slot, payload: a, savedAtMs: Date.now() }),
          );
        } catch {
          /* a refused write is passed over */
        }
      },
    });
  }

  const change = (id: string, value: Answer | undefined) => {
    const next = setAnswer(stores, deviceId, slot, id, value);
    saverRef.current?.changed(next);
  };

  const submit = useCallback(async () => {
    if (submitting || submitted) return;
    setSubmitting(true);
    const ok = await saverRef.current!.submit(answers);
    if (!ok) {
      setSubmitting(false);
      return;
    }
    if (slot === "q2") {
      const entry = stores.board.getState().entries.get(deviceId);
      if (entry?.stage !== "active") {
        try {
          if (!client) throw new Error("unknown error");
          await client.moveStage(deviceId, "active", newUuid());
        } catch (error) {
          const name = entry && entry.wearerName !== "" ? entry.wearerName : "participant";
          const message = error instanceof Error && error.message !== "" ? error.message : "unknown error";
          toast.warning(
            `Saved questionnaire, but could not move ${name} to active: ${message}. Use the kanban to retry.`,
          );
        }
      }
    }
    setSubmitting(false);
    setSubmitted(true);
    window.setTimeout(onComplete, 1500);
  }, [answers, client, deviceId, onComplete, slot, stores, submitted, submitting]);

  const submitRef = useRef(submit);
  submitRef.current = submit;
  const stateRef = useRef({ visible: visible.length, last, allAnswered });
  stateRef.current = { visible: visible.length, last, allAnswered };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { visible: n, last: isLast, allAnswered: ready } = stateRef.current;
      if (e.key === "ArrowDown" || e.key === "ArrowRight") {
        e.preventDefault();
        setIndex((i) => Math.min(Math.max(0, n - 1), i + 1));
      } else if (e.key === "ArrowUp" || e.key === "ArrowLeft") {
        e.preventDefault();
        setIndex((i) => Math.max(0, i - 1));
      } else if (e.key === "Enter" && isLast && ready) {
        e.preventDefault();
        void submitRef.current();
      } else if (e.key === "Escape") {
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const title = slotDoc?.title ?? `Questionnaire ${slot}`;
  const position = current && current.type !== "section-header" ? counted.indexOf(current) + 1 : 0;
  return (
    <div className="coord-q-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="coord-q-dialog" role="dialog" aria-modal="true" aria-label={`${title} questionnaire`}>
        <div
          style={{
            padding: 16,
            borderBottom: "1px solid var(--c-border)",
            display: "flex",
            gap: 12,
            alignItems: "flex-start",
          }}
        >
          <div>
            <div style={{ fontWeight: 700 }}>
              {slot.toUpperCase()} {title}
            </div>
            <div className="coord-muted" style={{ fontSize: 13 }}>
              {total === 0 ? "No questions" : `Question ${position} of ${total}`}
            </div>
          </div>
          <div style={{ marginLeft: "auto", display: "flex", alignItems: "center", gap: 8 }} data-testid="save-status">
            {status === "saving" ? (
              <span>
                <span className="coord-spinner" aria-hidden="true" /> Saving…
              </span>
            ) : status === "saved" && savedAt ? (
              <span style={{ color: "var(--c-ok)" }}>{savedAtText(savedAt)}</span>
            ) : status === "error" ? (
              <Btn size="sm" variant="danger" onClick={() => saverRef.current?.retryNow()}>
                Save failed — tap to retry
              </Btn>
            ) : null}
            <Btn variant="ghost" size="sm" aria-label="Close questionnaire" onClick={onClose}>
              ✕
            </Btn>
          </div>
        </div>
        <div style={{ padding: "8px 16px" }}>
          <div style={{ fontSize: 13, color: answered >= total ? "var(--c-ok)" : undefined }}>
            {progressText(answered, total)}
          </div>
          <div
            role="progressbar"
            aria-label={`Required fields: ${answered} of ${total}`}
            aria-valuenow={answered}
            aria-valuemax={total}
            style={{ height: 4, background: "var(--c-border)", borderRadius: 2 }}
          >
            <div
              style={{
                height: 4,
                borderRadius: 2,
                background: "var(--c-ok)",
                width: `${total === 0 ? 100 : (answered / total) * 100}%`,
              }}
            />
          </div>
        </div>
        <div style={{ padding: 16, overflow: "auto", flex: 1 }}>
          {loadStatus === "error" ? (
            <p>
              Failed to load questionnaire. Check your connection and try again.{" "}
              <a href="#" onClick={(e) => (e.preventDefault(), loadQuestionnaireFile(true))}>
                Retry
              </a>
            </p>
          ) : loadStatus !== "loaded" ? (
            <p>Loading questions…</p>
          ) : current ? (
            <QuestionItem
              key={current.id}
              q={current}
              value={answers[current.id]}
              onChange={(v) => change(current.id, v)}
            />
          ) : null}
        </div>
        <div style={{ padding: 16, borderTop: "1px solid var(--c-border)", display: "flex" }}>
          <Btn disabled={index === 0} onClick={() => setIndex((i) => Math.max(0, i - 1))}>
            ← Previous
          </Btn>
          <span style={{ marginLeft: "auto" }}>
            {submitted ? (
              <span style={{ color: "var(--c-ok)" }}>✓ Submitted!</span>
            ) : last ? (
              <Btn variant="primary" disabled={!allAnswered || submitting} onClick={() => void submit()}>
                {submitting ? "Saving…" : "Save & submit"}
              </Btn>
            ) : (
              <Btn variant="primary" onClick={() => setIndex((i) => Math.min(visible.length - 1, i + 1))}>
                Next →
              </Btn>
            )}
          </span>
        </div>
      </div>
    </div>
  );
}

export function QuestionnaireLauncher({ deviceId, slot }: { deviceId: number; slot: Slot }) {
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const prog = useCoordStore(
    (s) => s.questionnaires,
    (s) => s.progress.get(deviceId)?.[slot],
  );
  const hasAnswers = useCoordStore(
    (s) => s.questionnaires,
    (s) => Object.keys(s.answers.get(deviceId)?.[slot] ?? {}).length > 0,
  );
  const text = launcherText(slot, prog, hasAnswers);
  return (
    <>
      <Btn aria-label={`${text} (device ${deviceId})`} onClick={() => setOpen(true)}>
        {text}
      </Btn>
      {open ? (
        <QuestionnaireDialog
          deviceId={deviceId}
          slot={slot}
          onClose={() => setOpen(false)}
          onComplete={() => navigate("/participants")}
        />
      ) : null}
    </>
  );
}

export function QuestionnaireRoute() {
  const params = useParams();
  const navigate = useNavigate();
  const { stores } = useCoordinator();
  const deviceId = Number(params.deviceId);
  const slotParam = params.slot ?? "";
  useEffect(() => {
    if (isSlot(slotParam)) return;
    const stage = stores.board.getState().entries.get(deviceId)?.stage ?? "preparation";
    navigate(`/questionnaire/${deviceId}/${slotOfStage(stage)}`, { replace: true });
  }, [slotParam, deviceId, navigate, stores]);
  if (!isSlot(slotParam) || !Number.isFinite(deviceId)) return <p>Loading…</p>;
  const leave = () => navigate("/participants");
  return (
    <QuestionnaireDialog
      key={`${deviceId}:${slotParam}`}
      deviceId={deviceId}
      slot={slotParam}
      onClose={leave}
      onComplete={leave}
    />
  );
}
