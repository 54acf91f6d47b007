import { describe, expect, it } from "vitest";
import { mountTool } from "./mount-tool";
import { callsOf, logLines, offlineFixture, pageScript, shot } from "./offline-fixture";

const f = offlineFixture();

type Win = { __fakeBridge: { handlers: Record<string, (a: Record<string, unknown>) => unknown> } };

// A library with three builds (the recommended one second), fifteen tags, and an export that
// finds the payload already in the folder the first time.
function libraryScript(s: { artifacts: number }) {
  const h = (window as unknown as Win).__fakeBridge.handlers;
  const artifact = (i: number) => ({
    artifactId: `core_eda-stable-1.${i}.0`,
    target: "esp32",
    channel: "stable",
    version: `1.${i}.0`,
    recommended: i === 2,
    publishedAt: `2026-0${i}-01`,
    commit: `c0ffee${i}`,
    sha256: "0123456789ab" + "f".repeat(40) + "ba9876543210",
    cached: true,
    exported: i === 1,
    invalid: i === 3,
    invalidReason: i === 3 ? "sha256 does not match the manifest" : null,
    cachedDir: `/lib/1.${i}.0`,
    cachedBinPath: `/lib/1.${i}.0/tzor_esp32.bin`,
    syncedAtUnixS: 1_767_225_000,
    lastExportedAtUnixS: null,
    lastExportTargetFolder: null,
  });
  const status = () => ({
    rootDir: "/lib",
    repoDir: "/lib/repo",
    indexPath: "/lib/index.json",
    exportHistoryPath: "/lib/export_history.json",
    repoReady: true,
    artifactCount: s.artifacts,
    recommendedArtifactId: null,
    lastSyncStatus: "success",
    lastSyncError: null,
    lastSyncAtUnixS: 1_767_225_000,
    currentFailure: null,
    libraryState: "ready",
    artifacts: Array.from({ length: s.artifacts }, (_, i) => artifact(i + 1)),
    syncHistory: Array.from({ length: 10 }, (_, i) => ({
      atUnixS: 1_767_225_000 - i,
      status: "success",
      detail: `synced ${i}`,
      repoUrl: null,
      repoBranch: null,
      commit: null,
    })),
    exportHistory: [
      {
        atUnixS: 1_767_225_100,
        artifactId: "x",
        version: "1.0.9",
        commit: "c",
        targetFolder: "/media/OLD",
        binPath: "/media/OLD/tzor_esp32.bin",
        metadataPath: "/media/OLD/tzor_esp32.json",
        overwritten: false,
        status: "failed",
        detail: "no space",
      },
      {
        atUnixS: 1_767_225_000,
        artifactId: "y",
        version: "1.0.8",
        commit: "c",
        targetFolder: "/media/SD",
        binPath: "/media/SD/tzor_esp32.bin",
        metadataPath: "/media/SD/tzor_esp32.json",
        overwritten: false,
        status: "success",
        detail: null,
      },
    ],
  });
  h.firmware_get_core_status = status;
  h.firmware_sync_core_repo = status;
  h.firmware_list_core_repo_tags = () => Array.from({ length: 15 }, (_, i) => ({ name: `v1.${i}.0`, commit: `c${i}` }));
  h.firmware_validate_core_repo_source = (a) => {
    const src = a.source as { repoUrl: string };
    return {
      repoUrl: src.repoUrl,
      authMode: "ssh_agent",
      isSshRemote: true,
      status: "ready",
      detail: `reachable: ${src.repoUrl}`,
      checkedAtUnixS: 1_767_225_600,
      defaultBranch: "main",
    };
  };
  let exports = 0;
  h.firmware_export_core_to_folder = (a) => {
    exports += 1;
    const req = a.request as { artifactId: string; targetFolder: string; overwrite: boolean };
    if (!req.overwrite)
      throw new Error(`tzor_esp32.bin already exists in ${req.targetFolder}; set overwrite=true to replace it`);
    return {
      artifactId: req.artifactId,
      version: "1.2.0",
      commit: "c0ffee2",
      targetFolder: req.targetFolder,
      binPath: `${req.targetFolder}/tzor_esp32.bin`,
      metadataPath: `${req.targetFolder}/tzor_esp32.json`,
      exportedAtUnixS: 1_767_225_600 + exports,
      overwritten: true,
    };
  };
  h.dialog_pick_folder = () => "/media/u/SD";
}

describe("Device Firmware", () => {
  it("typing an SSH address checks it once, 800 ms after the last keystroke", async () => {
    const page = f.page;
    await mountTool(page, f.server, "deviceFirmware", { script: pageScript(libraryScript, { artifacts: 0 }) });
    const input = page.getByRole("textbox", { name: "Firmware Repo URL" });
    await input.click();
    const address = "ssh://git@fw.example/team/core.git";
    for (const ch of address) {
      await page.keyboard.type(ch);
      await page.clock.runFor(40);
    }
    await page.clock.runFor(759);
    expect(await callsOf(page, "firmware_validate_core_repo_source")).toEqual([]);
    await page.clock.runFor(1);
    await expect
      .poll(async () =>
        (await callsOf(page, "firmware_validate_core_repo_source")).map(
          (c) => (c.args.source as { repoUrl: string }).repoUrl,
        ),
      )
      .toEqual([address]);
    await page.getByText(`reachable: ${address}`).waitFor();
    await page.getByText("default branch: main").waitFor();
    // The same value again reads its own result; Validate SSH checks at once.
    await page.getByRole("button", { name: "Validate SSH" }).click();
    await expect.poll(async () => (await callsOf(page, "firmware_validate_core_repo_source")).length).toBe(2);
    await shot(page, "firmware-typed");
  });

  it("the downloads source without a manifest URL checks nothing and disables Validate and List", async () => {
    const page = f.page;
    await mountTool(page, f.server, "deviceFirmware", { script: pageScript(libraryScript, { artifacts: 0 }) });
    await page.getByRole("button", { name: "Bitbucket Downloads" }).click();
    await page.getByText("downloads configured").waitFor();
    expect(await page.getByRole("button", { name: "Validate Manifest" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "List Releases" }).isDisabled()).toBe(true);
    await page.clock.runFor(2_000);
    expect(await callsOf(page, "firmware_validate_core_repo_source")).toEqual([]);
    await page
      .getByText("Validate the published manifest URL to confirm Studio can read Bitbucket Downloads.")
      .waitFor();
    await page.getByText("No cached firmware artifacts yet. Configure the repo source and run a sync.").waitFor();
  });

  it("library, tags, sync and an export into an occupied folder, answered no and then yes", async () => {
    const page = f.page;
    await mountTool(page, f.server, "deviceFirmware", {
      withLog: true,
      script: pageScript(libraryScript, { artifacts: 3 }),
    });
    await page.getByText("Selected 1.2.0").waitFor();
    // The descriptions show the file names as code, never the backticks that mark them.
    expect(await page.getByTestId("tool-deviceFirmware").locator("code").allTextContents()).toEqual([
      "tzor_esp32.bin",
      "tzor_esp32.bin",
      "tzor_esp32.json",
    ]);
    expect(await page.getByTestId("tool-deviceFirmware").evaluate((t) => t.textContent?.includes("`"))).toBe(false);
    await page.getByText("c0ffee2 • published 2026-02-01").waitFor();
    expect(await page.getByRole("button", { name: "Artifact 1.2.0" }).getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: "Artifact 1.2.0" }).getByText("0123456789ab...ba9876543210").waitFor();
    await page.getByText("Last successful export: 12/31/2025, 11:50:00 PM").waitFor();
    await page.getByText("Target: /media/SD").waitFor();
    expect(await page.getByRole("list", { name: "Sync Audit" }).getByRole("listitem").count()).toBe(8);
    await page.getByRole("button", { name: "Artifact 1.3.0" }).click();
    expect(await page.getByRole("button", { name: "Export to SD Payload" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Artifact 1.2.0" }).click();

    await page.getByRole("textbox", { name: "Firmware Repo URL" }).fill("git@fw.example:team/core.git");
    await page.getByRole("button", { name: "List Tags" }).click();
    await page.getByText("15 found").waitFor();
    expect(await page.getByRole("group", { name: "Remote Tags" }).locator("[data-style]").count()).toBe(12);

    await page.getByRole("button", { name: "Sync Approved Firmware" }).click();
    await expect
      .poll(() => logLines(page))
      .toContain("info [device-firmware] sync completed with 3 cached artifact(s)");

    await page.getByRole("button", { name: "Choose Folder" }).click();
    await expect.poll(() => page.getByRole("textbox", { name: "Target Folder" }).inputValue()).toBe("/media/u/SD");
    const questions: string[] = [];
    page.once("dialog", (d) => {
      questions.push(d.message());
      void d.dismiss();
    });
    await page.getByRole("button", { name: "Export to SD Payload" }).click();
    const refused =
      "error [device-firmware] export failed: tzor_esp32.bin already exists in /media/u/SD; set overwrite=true to replace it";
    await expect.poll(() => logLines(page)).toContain(refused);
    // The question names the file without the description's backticks.
    expect(questions).toEqual(["tzor_esp32.bin already exists in the selected folder. Replace it?"]);
    expect(
      (await callsOf(page, "firmware_export_core_to_folder")).map(
        (c) => (c.args.request as { overwrite: boolean }).overwrite,
      ),
    ).toEqual([false]);

    page.once("dialog", (d) => void d.accept());
    await page.getByRole("button", { name: "Export to SD Payload" }).click();
    await expect.poll(() => logLines(page)).toContain("info [device-firmware] exported 1.2.0 to /media/u/SD");
    expect((await callsOf(page, "firmware_export_core_to_folder")).map((c) => c.args.request)).toEqual([
      { artifactId: "core_eda-stable-1.2.0", targetFolder: "/media/u/SD", overwrite: false },
      { artifactId: "core_eda-stable-1.2.0", targetFolder: "/media/u/SD", overwrite: false },
      { artifactId: "core_eda-stable-1.2.0", targetFolder: "/media/u/SD", overwrite: true },
    ]);
    await shot(page, "firmware-exported");
  });
});
