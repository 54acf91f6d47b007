import { describe, expect, it } from "vitest";
import { AnswerShapeError, parseAnswer, parseAnswerInSlices } from "./answer";
import { BatchResult } from "./schemas/hybrid";

const entry = (i: number) => ({ session_path: `/data/s${i}.kvd`, status: "ok", cache_status: i % 2 ? "hit" : "miss", total_elapsed_ms: i, stage_durations_ms: { qc: i }, warnings: [] });
const batch = (n: number) => ({ total: n, completed: n, failed: 0, results: Array.from({ length: n }, (_, i) => entry(i)) });
const failure = (run: () => unknown) => {
  try {
    run();
  } catch (e) {
    return e;
  }
  return null;
};

describe("parseAnswerInSlices", () => {
  it("reads a thousand entries to what the whole check reads, letting waiting tasks in between slices", async () => {
    const answer = batch(1000);
    let waited = false;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      waited = true;
      channel.port1.close();
    };
    channel.port2.postMessage(0);
    const sliced = await parseAnswerInSlices("hybrid_batch_run", BatchResult, "results", answer, 0);
    expect(waited).toBe(true);
    expect(sliced).toEqual(parseAnswer("hybrid_batch_run", BatchResult, answer));
  });

  it.each([
    ["an entry deep in the list", (a: ReturnType<typeof batch>) => ((a.results[700] as Record<string, unknown>).status = 7)],
    ["the envelope", (a: ReturnType<typeof batch>) => ((a as Record<string, unknown>).total = "x")],
    ["the list itself", (a: ReturnType<typeof batch>) => ((a as Record<string, unknown>).results = {})],
  ])("fails on %s as the whole check fails", async (_name, spoil) => {
    const answer = batch(1000);
    spoil(answer);
    const whole = failure(() => parseAnswer("hybrid_batch_run", BatchResult, answer)) as AnswerShapeError;
    expect(whole).toBeInstanceOf(AnswerShapeError);
    await expect(parseAnswerInSlices("hybrid_batch_run", BatchResult, "results", answer, 0)).rejects.toThrow(whole.message);
  });
});
