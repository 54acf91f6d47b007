// Workspaces and their tool tabs, persisted under "tzor-studio-shell" (version 3) so the operator
// finds the same layout after a restart. The drawer and selector flags live in memory only.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { z } from "zod";
import { storageChoice, type KeyValueStorage } from "../prefs/storage";
import { preferencesStore } from "../prefs/store";
import { defaultToolsOf, profileOf, RETITLED_ON_MIGRATION, toolOf, type ProfileId, type ToolKey } from "./registry";

export const SHELL_KEY = "tzor-studio-shell";
export const SHELL_VERSION = 3;

export interface Tab {
  id: string;
  tool: ToolKey;
  title: string;
}

export interface Workspace {
  id: string;
  name: string;
  description: string;
  profileId: ProfileId;
  tabs: Tab[];
  activeTabId: string | null;
}

export interface ShellData {
  activeWorkspaceId: string;
  selectedProfileId: ProfileId;
  workspaces: Workspace[];
}

export interface ShellState extends ShellData {
  settingsOpen: boolean;
  toolSelectorOpen: boolean;
  setActiveWorkspace(id: string): void;
  setSelectedProfile(id: ProfileId): void;
  setWorkspaceProfile(id: string, profileId: ProfileId): void;
  renameWorkspace(id: string, name: string): void;
  setWorkspaceDescription(id: string, text: string): void;
  createWorkspace(options?: {
    profileId?: ProfileId;
    name?: string;
    description?: string;
    seedTools?: ToolKey[];
  }): string;
  duplicateWorkspace(id?: string): string | null;
  deleteWorkspace(id: string): void;
  openTool(tool: ToolKey, workspaceId?: string): void;
  setActiveTab(tabId: string, workspaceId?: string): void;
  reorderTab(tabId: string, index: number, workspaceId?: string): void;
  closeTab(tabId: string, workspaceId?: string): void;
  setSettingsOpen(open: boolean): void;
  setToolSelectorOpen(open: boolean): void;
}

export type IdSource = () => string;

export const randomSuffix: IdSource = () => {
  let out = "";
  while (out.length < 8) out += Math.floor(Math.random() * 36).toString(36);
  return out;
};

export function uniqueName(proposed: string, taken: string[]): string {
  const names = new Set(taken);
  if (!names.has(proposed)) return proposed;
  for (let n = 2; ; n += 1) {
    const candidate = `${proposed} ${n}`;
    if (!names.has(candidate)) return candidate;
  }
}

const StoredRecord = z.record(z.unknown());
const isStoredRecord = (v: unknown): v is Record<string, unknown> => StoredRecord.safeParse(v).success;

// A stored state of another version keeps its layout; tabs of a retitled tool get today's title.
export function migrateShellState(stored: unknown, version: number, initial: ShellData): ShellData {
  if (!isStoredRecord(stored)) return initial;
  if (version === SHELL_VERSION) {
    const workspaces = Array.isArray(stored.workspaces) ? (stored.workspaces as Workspace[]) : [];
    if (workspaces.length === 0) return initial;
    return {
      activeWorkspaceId: typeof stored.activeWorkspaceId === "string" ? stored.activeWorkspaceId : workspaces[0].id,
      selectedProfileId: profileOf(stored.selectedProfileId as string).id,
      workspaces,
    };
  }
  const raw = Array.isArray(stored.workspaces) ? stored.workspaces.filter(isStoredRecord) : [];
  if (raw.length === 0) return initial;
  const workspaces = raw.map((w) => {
    const profile = profileOf(w.profileId as string);
    const tabs = (Array.isArray(w.tabs) ? w.tabs.filter(isStoredRecord) : []).map((t) => ({
      ...(t as unknown as Tab),
      title: RETITLED_ON_MIGRATION.includes(t.tool as ToolKey)
        ? toolOf(t.tool as string).title
        : String(t.title ?? toolOf(t.tool as string).title),
    }));
    const description = typeof w.description === "string" && w.description !== "" ? w.description : profile.description;
    return { ...(w as unknown as Workspace), profileId: profile.id, description, tabs };
  });
  return {
    activeWorkspaceId:
      typeof stored.activeWorkspaceId === "string" ? stored.activeWorkspaceId : initial.activeWorkspaceId,
    selectedProfileId:
      typeof stored.selectedProfileId === "string" ? profileOf(stored.selectedProfileId).id : "research_ops",
    workspaces,
  };
}

export interface ShellDeps {
  storage?: KeyValueStorage;
  ids?: IdSource;
  diagnosticsEnabled?: () => boolean;
}

export function createShellStore(deps: ShellDeps = {}): StoreApi<ShellState> {
  const storage = deps.storage ?? storageChoice();
  const ids = deps.ids ?? randomSuffix;
  const diagnostics = deps.diagnosticsEnabled ?? (() => true);

  const tabFor = (tool: ToolKey): Tab => ({ id: `tab_${ids()}`, tool, title: toolOf(tool).title });
  const build = (profileId: ProfileId, name: string, description: string, tools: ToolKey[]): Workspace => {
    const tabs = tools.map(tabFor);
    return { id: `workspace_${ids()}`, name, description, profileId, tabs, activeTabId: tabs[0]?.id ?? null };
  };
  const initial = (): ShellData => {
    const p = profileOf("research_ops");
    const ws = build(p.id, p.defaultName, p.description, defaultToolsOf(p.id, diagnostics()));
    return { activeWorkspaceId: ws.id, selectedProfileId: p.id, workspaces: [ws] };
  };

  const load = (): ShellData => {
    try {
      const raw = storage.getItem(SHELL_KEY);
      if (raw === null) return initial();
      const parsed = JSON.parse(raw) as { state?: unknown; version?: unknown };
      const version = typeof parsed.version === "number" ? parsed.version : 0;
      return migrateShellState(parsed.state, version, initial());
    } catch {
      return initial();
    }
  };

  const store = createStore<ShellState>()((set, get) => {
    const target = (id?: string) => id ?? get().activeWorkspaceId;
    const mapWorkspace = (id: string | undefined, fn: (w: Workspace) => Workspace) => {
      const wid = target(id);
      set({ workspaces: get().workspaces.map((w) => (w.id === wid ? fn(w) : w)) });
    };
    return {
      ...load(),
      settingsOpen: false,
      toolSelectorOpen: false,
      setActiveWorkspace: (id) => {
        const ws = get().workspaces.find((w) => w.id === id);
        if (ws) set({ activeWorkspaceId: id, selectedProfileId: ws.profileId });
      },
      setSelectedProfile: (selectedProfileId) => set({ selectedProfileId }),
      setWorkspaceProfile: (id, profileId) => {
        const ws = get().workspaces.find((w) => w.id === id);
        if (!ws || ws.profileId === profileId) return;
        mapWorkspace(id, (w) => ({ ...w, profileId }));
        if (get().activeWorkspaceId === id) set({ selectedProfileId: profileId });
      },
      renameWorkspace: (id, name) => {
        const trimmed = name.trim();
        if (trimmed !== "") mapWorkspace(id, (w) => ({ ...w, name: trimmed }));
      },
      setWorkspaceDescription: (id, description) => mapWorkspace(id, (w) => ({ ...w, description })),
      createWorkspace: (options = {}) => {
        const profile = profileOf(options.profileId ?? get().selectedProfileId);
        const tools = options.seedTools ?? defaultToolsOf(profile.id, diagnostics());
        const name = uniqueName(
          options.name?.trim() || profile.defaultName,
          get().workspaces.map((w) => w.name),
        );
        const description = options.description?.trim() || profile.description;
        const ws = build(profile.id, name, description, tools);
        set({ workspaces: [...get().workspaces, ws], activeWorkspaceId: ws.id, selectedProfileId: profile.id });
        return ws.id;
      },
      duplicateWorkspace: (id) => {
        const source = get().workspaces.find((w) => w.id === target(id));
        if (!source) return null;
        const tabs = source.tabs.map((t) => ({ ...t, id: `tab_${ids()}` }));
        const activeIndex = source.tabs.findIndex((t) => t.id === source.activeTabId);
        const copy: Workspace = {
          ...source,
          id: `workspace_${ids()}`,
          name: uniqueName(
            `${source.name} Copy`,
            get().workspaces.map((w) => w.name),
          ),
          tabs,
          activeTabId: tabs[activeIndex >= 0 ? activeIndex : 0]?.id ?? null,
        };
        set({ workspaces: [...get().workspaces, copy], activeWorkspaceId: copy.id, selectedProfileId: copy.profileId });
        return copy.id;
      },
      deleteWorkspace: (id) => {
        const all = get().workspaces;
        if (all.length <= 1 || !all.some((w) => w.id === id)) return;
        const rest = all.filter((w) => w.id !== id);
        set({ workspaces: rest, activeWorkspaceId: rest[0].id, selectedProfileId: rest[0].profileId });
      },
      openTool: (tool, workspaceId) =>
        mapWorkspace(workspaceId, (w) => {
          const existing = w.tabs.find((t) => t.tool === tool);
          if (existing) return { ...w, activeTabId: existing.id };
          const tab = tabFor(tool);
          return { ...w, tabs: [...w.tabs, tab], activeTabId: tab.id };
        }),
      setActiveTab: (tabId, workspaceId) => mapWorkspace(workspaceId, (w) => ({ ...w, activeTabId: tabId })),
      reorderTab: (tabId, index, workspaceId) =>
        mapWorkspace(workspaceId, (w) => {
          const from = w.tabs.findIndex((t) => t.id === tabId);
          if (from < 0) return w;
          const tabs = w.tabs.filter((t) => t.id !== tabId);
          tabs.splice(Math.max(0, Math.min(index, tabs.length)), 0, w.tabs[from]);
          return { ...w, tabs };
        }),
      closeTab: (tabId, workspaceId) =>
        mapWorkspace(workspaceId, (w) => {
          const index = w.tabs.findIndex((t) => t.id === tabId);
          if (index < 0) return w;
          const tabs = w.tabs.filter((t) => t.id !== tabId);
          let activeTabId = w.activeTabId;
          if (w.activeTabId === tabId) activeTabId = tabs[Math.max(0, index - 1)]?.id ?? null;
          return { ...w, tabs, activeTabId };
        }),
      setSettingsOpen: (settingsOpen) => set({ settingsOpen }),
      setToolSelectorOpen: (toolSelectorOpen) => set({ toolSelectorOpen }),
    };
  });

  let last = "";
  const save = (s: ShellState) => {
    const text = JSON.stringify({
      state: {
        activeWorkspaceId: s.activeWorkspaceId,
        selectedProfileId: s.selectedProfileId,
        workspaces: s.workspaces,
      },
      version: SHELL_VERSION,
    });
    if (text === last) return;
    last = text;
    try {
      storage.setItem(SHELL_KEY, text);
    } catch (error) {
      console.warn("failed to persist the workspace layout:", error);
    }
  };
  store.subscribe(save);
  return store;
}

// The drop index while dragging: how many of the other tabs have their centre left of the pointer.
export function dropIndex(pointerX: number, otherTabCentres: number[]): number {
  return otherTabCentres.filter((c) => c < pointerX).length;
}

export function activeWorkspaceOf(s: ShellData): Workspace {
  return s.workspaces.find((w) => w.id === s.activeWorkspaceId) ?? s.workspaces[0];
}

let shared: StoreApi<ShellState> | null = null;
export function shellStore(): StoreApi<ShellState> {
  if (!shared)
    shared = createShellStore({ diagnosticsEnabled: () => preferencesStore().getState().diagnosticsToolEnabled });
  return shared;
}

export function useShell<T>(selector: (s: ShellState) => T): T {
  return useStore(shellStore(), selector);
}
