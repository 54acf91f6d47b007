import { describe, expect, it } from "vitest";
import { createMemoryStorage } from "../../../prefs/storage";
import type { StoredStudyProof } from "./metadata";
import {
  createStudyOperationStore,
  createStudyReadinessStore,
  PROOFS_KEY,
  READINESS_KEY,
  readProofStorage,
  writeScopeProofs,
  type ScopeReadiness,
} from "./stores";

const proof = (deviceId: number, patch: Partial<StoredStudyProof> = {}): StoredStudyProof => ({
  deviceId,
  expectedFingerprint: "00555f86",
  observedFingerprint: "00555f86",
  currentSession: "1",
  generation: 1,
  ready: true,
  protocol: "v2",
  controllerId: "mock:gateway-1",
  verifiedAtMs: 1,
  ...patch,
});
const meta = (subject: string) => ({ subject, study: "S1", session: "1", comment: "", distance: "200" });
const range = (n: number, from = 1) => Array.from({ length: n }, (_, i) => from + i);

function record(n: number, from = 1): ScopeReadiness {
  return {
    metadataByDeviceId: Object.fromEntries(range(n, from).map((d) => [String(d), meta(`P${d}`)])),
    verifiedMetadataByDeviceId: Object.fromEntries(range(n, from).map((d) => [String(d), meta(`P${d}`)])),
    proofsByDeviceId: Object.fromEntries(range(n, from).map((d) => [String(d), proof(d)])),
  };
}

describe("readiness store", () => {
  it("keeps the last 256 entries of each map and the last 16 scopes, and persists only the scopes", () => {
    const storage = createMemoryStorage();
    const store = createStudyReadinessStore(() => storage);
    for (let s = 0; s < 18; s++) store.getState().replaceReadiness(`scope-${s}`, record(s === 17 ? 300 : 1));
    const scopes = Object.keys(store.getState().readinessByScope);
    expect(scopes).toEqual(range(16, 2).map((s) => `scope-${s}`));
    const last = store.getState().readinessByScope["scope-17"];
    expect(Object.keys(last.metadataByDeviceId)).toHaveLength(256);
    expect(Object.keys(last.metadataByDeviceId)[0]).toBe("45");
    const stored = JSON.parse(storage.getItem(READINESS_KEY) ?? "");
    expect(Object.keys(stored)).toEqual(["state", "version"]);
    expect(stored.version).toBe(2);
    expect(Object.keys(stored.state)).toEqual(["readinessByScope"]);
    // A page opened later reads the same record back.
    expect(createStudyReadinessStore(() => storage).getState().readinessByScope).toEqual(
      store.getState().readinessByScope,
    );
  });

  it("keeps a replaced scope in its place and cuts texts to 64 characters", () => {
    const store = createStudyReadinessStore(() => createMemoryStorage());
    store.getState().replaceReadiness("a", record(1));
    store.getState().replaceReadiness("b", record(1));
    store.getState().replaceReadiness("a", {
      ...record(1),
      metadataByDeviceId: { "1": { ...meta("x".repeat(80)), comment: 5 as unknown as string } },
    });
    expect(Object.keys(store.getState().readinessByScope)).toEqual(["a", "b"]);
    expect(store.getState().readinessByScope.a.metadataByDeviceId["1"]).toEqual({
      ...meta("x".repeat(64)),
      comment: "",
    });
  });

  it("drops proofs that fail their check", () => {
    const store = createStudyReadinessStore(() => createMemoryStorage());
    const r = record(3);
    r.proofsByDeviceId["2"] = proof(2, { ready: "true" as unknown as true });
    r.proofsByDeviceId["3"] = proof(3, { currentSession: "0" });
    store.getState().replaceReadiness("a", r);
    expect(Object.keys(store.getState().readinessByScope.a.proofsByDeviceId)).toEqual(["1"]);
  });

  it.each([
    [
      "an older version, keeping its last 16 scopes",
      JSON.stringify({
        state: { readinessByScope: Object.fromEntries(range(20).map((s) => [`s${s}`, record(1)])) },
        version: 1,
      }),
      16,
    ],
    ["text that is not JSON", "{not json", 0],
    ["a value without a scope map", JSON.stringify({ state: { other: 1 }, version: 2 }), 0],
    ["a value that is not an object", "[1,2]", 0],
  ])("reads %s", (_name, raw, scopes) => {
    const storage = createMemoryStorage([[READINESS_KEY, raw]]);
    const read = createStudyReadinessStore(() => storage).getState().readinessByScope;
    expect(Object.keys(read)).toHaveLength(scopes);
    if (scopes > 0) expect(Object.keys(read)[0]).toBe("s5");
  });
});

describe("proof storage", () => {
  it("writes a scope's last 128 valid proofs, keeps an existing scope's place and the last 16 scopes", () => {
    const storage = createMemoryStorage();
    for (let s = 0; s < 17; s++) writeScopeProofs(`s${s}`, { "1": proof(1) }, storage);
    writeScopeProofs("s5", Object.fromEntries(range(140).map((d) => [String(d), proof(d)])), storage);
    const read = readProofStorage(storage);
    expect(Object.keys(read)).toEqual(range(16, 1).map((s) => `s${s}`));
    expect(Object.keys(read.s5)).toHaveLength(128);
    expect(Object.keys(read.s5)[0]).toBe("13");
  });

  it("reads broken text as empty and drops invalid proofs", () => {
    expect(readProofStorage(createMemoryStorage([[PROOFS_KEY, "oops"]]))).toEqual({});
    const storage = createMemoryStorage([
      [PROOFS_KEY, JSON.stringify({ a: { "1": proof(1), "2": { ...proof(2), protocol: "v9" } } })],
    ]);
    expect(Object.keys(readProofStorage(storage).a)).toEqual(["1"]);
  });
});

describe("study operation store", () => {
  it("claims a scope once until the operation finishes, with its texts", () => {
    const store = createStudyOperationStore();
    const s = store.getState();
    expect(s.start("scope", [9, 7, 7], 100)).toBe(true);
    expect(store.getState().start("scope", [1], 101)).toBe(false);
    expect(store.getState().operations.scope).toEqual({
      status: "running",
      targetDeviceIds: [7, 9],
      progressByDeviceId: {
        "7": { state: "preflight", detail: "Queued - no command sent yet.", updatedAtMs: 100 },
        "9": { state: "preflight", detail: "Queued - no command sent yet.", updatedAtMs: 100 },
      },
      message: "Preparing study info for 2 device(s).",
      messageIsError: false,
      startedAtMs: 100,
      finishedAtMs: null,
    });
    store.getState().updateDevice("scope", 7, "beginning", "Beginning device transaction.", 110);
    expect(store.getState().operations.scope.message).toBe("Device 7: Beginning device transaction.");
    store.getState().requestCancel("scope");
    expect(store.getState().operations.scope).toMatchObject({
      status: "cancel_requested",
      message: "Cancellation requested. Studio will stop before the next device mutation.",
    });
    expect(store.getState().start("scope", [1], 120)).toBe(false);
    store.getState().finish("scope", "cancelled", "Study Info send cancelled after 0 verified device(s).", false, 130);
    store.getState().updateDevice("scope", 9, "verified", "late", 140);
    expect(store.getState().operations.scope.progressByDeviceId["9"].detail).toBe("Queued - no command sent yet.");
    expect(store.getState().start("scope", [1], 150)).toBe(true);
    expect(store.getState().start("other", [1], 150)).toBe(true);
  });
});
