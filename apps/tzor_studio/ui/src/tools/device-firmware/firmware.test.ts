import { describe, expect, it } from "vitest";
import { FirmwareArtifact } from "../../api/schemas/firmware";
import type { FirmwareExportRequest } from "../../api/studio-api";
import {
  addressPresent,
  exportArtifact,
  NO_FOLDER,
  NO_SELECTION,
  OVERWRITE_QUESTION,
  selectArtifact,
  settleDelay,
  shortDigest,
} from "./firmware";

const artifact = (id: string, recommended = false) =>
  FirmwareArtifact.parse({
    artifactId: id,
    target: "esp32",
    channel: "stable",
    version: `v-${id}`,
    recommended,
    publishedAt: "2026-01-01",
    commit: "abc",
    sha256: "0".repeat(64),
    cached: true,
    exported: false,
    invalid: false,
    invalidReason: null,
    cachedDir: "/c",
    cachedBinPath: "/c/tzor_esp32.bin",
    syncedAtUnixS: 1,
    lastExportedAtUnixS: null,
    lastExportTargetFolder: null,
  });

describe("artifact selection", () => {
  const list = [artifact("a"), artifact("b", true), artifact("c")];
  it.each([
    ["keeps a selection still listed", "c", null, "c"],
    ["takes the recommended id when the selection is gone", "gone", "c", "c"],
    ["else the first marked recommended", "gone", null, "b"],
    ["a recommended id not in the list does not count", null, "zz", "b"],
  ])("%s", (_name, selected, recommendedId, chosen) => {
    expect(selectArtifact(selected, { artifacts: list, recommendedArtifactId: recommendedId })).toBe(chosen);
  });
  it("else the first artifact; an empty list clears it", () => {
    expect(selectArtifact(null, { artifacts: [artifact("x"), artifact("y")], recommendedArtifactId: null })).toBe("x");
    expect(selectArtifact("x", { artifacts: [], recommendedArtifactId: null })).toBeNull();
    expect(selectArtifact("x", null)).toBeNull();
  });
});

describe("digests and addresses", () => {
  it.each([
    ["", "-"],
    ["a".repeat(24), "a".repeat(24)],
    ["0123456789ab" + "x".repeat(40) + "ba9876543210", "0123456789ab...ba9876543210"],
  ])("%j shows as %j", (digest, shown) => {
    expect(shortDigest(digest)).toBe(shown);
  });

  const src = { sourceType: "git", repoUrl: "", repoBranch: "main", manifestPath: "m", manifestUrl: "" };
  it.each([
    [{ ...src, repoUrl: " git@fw:c.git " }, true],
    [{ ...src, repoUrl: "   " }, false],
    [{ ...src, sourceType: "bitbucket_downloads", repoUrl: "git@fw:c.git" }, false],
    [{ ...src, sourceType: "bitbucket_downloads", manifestUrl: "https://fw/m.json" }, true],
  ])("address present for %j: %s", (source, present) => {
    expect(addressPresent(source)).toBe(present);
  });
});

describe("the automatic check's settle rule", () => {
  it.each([
    ["a fresh value waits the whole 800 ms", 1_000, 1_000, false, "b", "a", 800],
    ["a value standing 500 ms waits the rest", 1_500, 1_000, false, "b", "a", 300],
    ["a value that stood through a check runs at once after it", 3_000, 1_000, false, "b", "a", 0],
    ["nothing while a check runs", 3_000, 1_000, true, "b", "a", null],
    ["nothing for the value just checked", 3_000, 1_000, false, "a", "a", null],
  ])("%s", (_name, now, changedAt, busy, current, checked, delay) => {
    expect(settleDelay(now, changedAt, busy, current, checked)).toBe(delay);
  });
});

describe("the export flow", () => {
  function deps(answers: (string | null)[], confirmed: boolean) {
    const calls: FirmwareExportRequest[] = [];
    const logs: string[] = [];
    const asked: string[] = [];
    const folders: string[] = [];
    let refreshed = 0;
    return {
      calls,
      logs,
      asked,
      folders,
      refreshed: () => refreshed,
      d: {
        exportTo: async (r: FirmwareExportRequest) => {
          calls.push(r);
          const failure = answers.shift();
          if (failure) throw new Error(failure);
          return { version: "1.4.0", targetFolder: "/media/SD" };
        },
        confirm: (q: string) => {
          asked.push(q);
          return confirmed;
        },
        log: (level: string, m: string) => logs.push(`${level} ${m}`),
        exported: (f: string) => folders.push(f),
        refresh: () => (refreshed += 1),
      },
    };
  }
  const taken = "tzor_esp32.bin exists in /media/SD; pass overwrite=true to replace it";

  it("the preconditions are logged and send nothing", async () => {
    const t = deps([], true);
    await exportArtifact(null, "/media/SD", t.d);
    await exportArtifact(artifact("a"), " ", t.d);
    expect(t.logs).toEqual([`error ${NO_SELECTION}`, `error ${NO_FOLDER}`]);
    expect(t.calls).toEqual([]);
  });

  it("a success stores the folder, logs and refreshes", async () => {
    const t = deps([null], true);
    await exportArtifact(artifact("a"), "/media/SD", t.d);
    expect(t.calls).toEqual([{ artifactId: "a", targetFolder: "/media/SD", overwrite: false }]);
    expect(t.logs).toEqual(["info [device-firmware] exported 1.4.0 to /media/SD"]);
    expect([t.folders, t.refreshed()]).toEqual([["/media/SD"], 1]);
  });

  it.each([
    [
      "yes: repeated once with overwrite",
      true,
      [taken, null],
      [false, true],
      [`error [device-firmware] export failed: ${taken}`, "info [device-firmware] exported 1.4.0 to /media/SD"],
    ],
    ["no: left as it is", false, [taken], [false], [`error [device-firmware] export failed: ${taken}`]],
    [
      "a failing repeat is only logged",
      true,
      [taken, "disk full"],
      [false, true],
      [`error [device-firmware] export failed: ${taken}`, "error [device-firmware] export failed: disk full"],
    ],
  ])("an occupied folder, answered %s", async (_name, confirmed, answers, overwrites, logs) => {
    const t = deps(answers, confirmed);
    await exportArtifact(artifact("a"), "/media/SD", t.d);
    expect(t.asked).toEqual([OVERWRITE_QUESTION]);
    expect(t.calls.map((c) => c.overwrite)).toEqual(overwrites);
    expect(t.logs).toEqual(logs);
  });

  it("another failure asks nothing", async () => {
    const t = deps(["no such artifact"], true);
    await exportArtifact(artifact("a"), "/media/SD", t.d);
    expect([t.asked, t.calls.length, t.refreshed()]).toEqual([[], 1, 1]);
  });
});
