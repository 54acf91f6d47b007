import { describe, expect, it } from "vitest";
import { createMemoryStorage } from "../prefs/storage";
import { createShellStore, dropIndex, SHELL_KEY, uniqueName } from "./shell-store";

function setup(options: { diagnostics?: boolean; seed?: unknown } = {}) {
  const storage = createMemoryStorage(options.seed === undefined ? [] : [[SHELL_KEY, JSON.stringify(options.seed)]]);
  let n = 0;
  const ids = () => (n++).toString(36).padStart(8, "0");
  const store = createShellStore({ storage, ids, diagnosticsEnabled: () => options.diagnostics ?? true });
  const tools = () =>
    store
      .getState()
      .workspaces.find((w) => w.id === store.getState().activeWorkspaceId)!
      .tabs.map((t) => t.tool);
  return { store, storage, s: store.getState, tools };
}

describe("shell store", () => {
  it("starts with one Research Ops workspace, Diagnostics left out while disabled", () => {
    expect(setup().tools()).toEqual(["dashboard", "live", "hrvLab", "diagnostics"]);
    const { s, tools } = setup({ diagnostics: false });
    expect(tools()).toEqual(["dashboard", "live", "hrvLab"]);
    expect(s().workspaces[0].id).toMatch(/^workspace_[0-9a-z]{8}$/);
    expect(s().workspaces[0].tabs[0].id).toMatch(/^tab_[0-9a-z]{8}$/);
  });

  it.each([
    ["a free name", "Lab", ["Research Ops"], "Lab"],
    ["a taken name", "Research Ops", ["Research Ops"], "Research Ops 2"],
    ["2 also taken", "A", ["A", "A 2"], "A 3"],
  ])("unique names: %s", (_n, proposed, taken, expected) => {
    expect(uniqueName(proposed, taken)).toBe(expected);
  });

  it("duplicates with Copy names and deletes to the first remaining workspace", () => {
    const { s } = setup();
    const first = s().activeWorkspaceId;
    s().renameWorkspace(first, "  Lab ");
    s().renameWorkspace(first, "   ");
    expect(s().workspaces[0].name).toBe("Lab");
    const copy = s().duplicateWorkspace(first)!;
    s().duplicateWorkspace(first);
    expect(s().workspaces.map((w) => w.name)).toEqual(["Lab", "Lab Copy", "Lab Copy 2"]);
    expect(s().workspaces[1].tabs.map((t) => t.tool)).toEqual(s().workspaces[0].tabs.map((t) => t.tool));
    expect(s().workspaces[1].tabs[0].id).not.toBe(s().workspaces[0].tabs[0].id);
    s().setActiveWorkspace(copy);
    s().deleteWorkspace(s().workspaces[2].id);
    expect(s().activeWorkspaceId).toBe(first);
    s().deleteWorkspace(copy);
    s().deleteWorkspace(first);
    expect(s().workspaces).toHaveLength(1);
  });

  it("opens, closes and reorders tabs", () => {
    const { s, tools } = setup();
    s().openTool("live");
    expect(tools()).toHaveLength(4);
    s().openTool("reports");
    const ws = () => s().workspaces[0];
    expect(ws().activeTabId).toBe(ws().tabs[4].id);
    s().setActiveTab(ws().tabs[0].id);
    s().closeTab(ws().tabs[0].id);
    expect(ws().activeTabId).toBe(ws().tabs[0].id);
    s().setActiveTab(ws().tabs[2].id);
    s().closeTab(ws().tabs[2].id);
    expect(ws().activeTabId).toBe(ws().tabs[1].id);
    s().reorderTab(ws().tabs[2].id, 0);
    expect(tools()).toEqual(["reports", "live", "hrvLab"]);
    s().reorderTab(ws().tabs[0].id, 99);
    expect(tools()).toEqual(["live", "hrvLab", "reports"]);
  });

  it("the drop index counts the other tabs whose centre lies left of the pointer", () => {
    expect(dropIndex(5, [50, 150, 250])).toBe(0);
    expect(dropIndex(200, [50, 150, 250])).toBe(2);
  });

  it("persists only the layout, and reads it back", () => {
    const { s, storage } = setup();
    s().setSettingsOpen(true);
    s().createWorkspace({ profileId: "analysis" });
    const saved = JSON.parse(storage.getItem(SHELL_KEY)!);
    expect(saved.version).toBe(3);
    expect(Object.keys(saved.state).sort()).toEqual(["activeWorkspaceId", "selectedProfileId", "workspaces"]);
    const again = createShellStore({ storage });
    expect(again.getState().workspaces.map((w) => w.name)).toEqual(["Research Ops", "Analysis"]);
    expect(again.getState().selectedProfileId).toBe("analysis");
    expect(again.getState().settingsOpen).toBe(false);
  });

  it("migrates an older layout: Gateway Fleet titles, descriptions from the profile", () => {
    const ws = {
      id: "workspace_x",
      name: "Old",
      profileId: "firmware_lab",
      tabs: [{ id: "tab_1", tool: "firmware", title: "Firmware" }],
      activeTabId: "tab_1",
    };
    const { s } = setup({ seed: { state: { workspaces: [ws] }, version: 2 } });
    expect(s().workspaces[0].tabs[0].title).toBe("Gateway Fleet");
    expect(s().workspaces[0].description).toBe(
      "Firmware-focused workspace with gateway control and runtime visibility.",
    );
    expect(s().selectedProfileId).toBe("research_ops");
    expect(setup({ seed: { state: { workspaces: [] }, version: 1 } }).s().workspaces[0].name).toBe("Research Ops");
  });
});
