// The shell's header: brand mark, workspace strip with each workspace's controls, the
// new-workspace dialog, and the engine and settings buttons.
import { useEffect, useRef, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { ChevronDown, Play, Plus, RefreshCw, Settings, Square } from "lucide-react";
import { cn } from "../lib/cn";
import { preferencesStore, usePreferences } from "../prefs/store";
import { Button, Input, Textarea } from "../ui/controls";
import { defaultToolsOf, PROFILES, profileOf, toolOf, type ProfileId } from "./registry";
import { shellStore, useShell, type Workspace } from "./shell-store";

export interface HeaderProps {
  onRefresh(): void;
  onStart(): void;
  onStop(): void;
  onOpenSelectorFor(workspaceId: string): void;
}

export function Header(props: HeaderProps) {
  const workspaces = useShell((s) => s.workspaces);
  const activeId = useShell((s) => s.activeWorkspaceId);
  const [controlsFor, setControlsFor] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const shell = shellStore().getState;
  return (
    <header className="flex items-center gap-3 border-b border-border px-4 py-3">
      <img src="./in_app_logo.png" alt="TZO Studio icon" className="tzor-brand-mark h-9 w-12 object-contain" />
      <nav className="flex min-w-0 flex-1 items-center gap-2 overflow-x-auto" aria-label="Workspaces">
        {workspaces.map((w) => (
          <div
            key={w.id}
            className={cn(
              "flex shrink-0 items-center gap-2 rounded-2xl border px-3 py-1.5",
              w.id === activeId ? "border-primary bg-card" : "border-border bg-muted/60",
            )}
            data-testid="workspace-card"
            data-active={w.id === activeId}
          >
            <button type="button" className="text-left" onClick={() => shell().setActiveWorkspace(w.id)}>
              <span className="block text-sm font-semibold">{w.name}</span>
              <span className="block max-w-[14rem] truncate text-xs text-muted-foreground">
                {w.description || profileOf(w.profileId).label}
              </span>
            </button>
            <button
              type="button"
              data-workspace-controls-button
              aria-label={`Open controls for ${w.name}`}
              className="rounded-full p-1 hover:bg-muted"
              onClick={() => setControlsFor((c) => (c === w.id ? null : w.id))}
            >
              <ChevronDown className="h-4 w-4" />
            </button>
          </div>
        ))}
        <Button variant="outline" size="sm" onClick={() => setCreating(true)}>
          <Plus className="h-4 w-4" /> New Workspace
        </Button>
      </nav>
      <div className="flex shrink-0 items-center gap-2">
        <Button variant="outline" size="sm" onClick={props.onRefresh}>
          <RefreshCw className="h-4 w-4" /> Refresh
        </Button>
        <Button size="sm" onClick={props.onStart}>
          <Play className="h-4 w-4" /> Start
        </Button>
        <Button variant="outline" size="sm" onClick={props.onStop}>
          <Square className="h-4 w-4" /> Stop
        </Button>
        <Button variant="secondary" size="sm" onClick={() => shell().setSettingsOpen(true)}>
          <Settings className="h-4 w-4" /> Settings
        </Button>
      </div>
      {controlsFor && workspaces.some((w) => w.id === controlsFor) && (
        <WorkspaceControls
          workspace={workspaces.find((w) => w.id === controlsFor) as Workspace}
          onlyOne={workspaces.length <= 1}
          onClose={() => setControlsFor(null)}
          onOpenSelector={(id) => props.onOpenSelectorFor(id)}
        />
      )}
      <NewWorkspaceDialog open={creating} onClose={() => setCreating(false)} />
    </header>
  );
}

function setFamilyFrom(profileId: ProfileId) {
  preferencesStore().getState().setPreferredDeviceFamily(profileOf(profileId).family);
}

function WorkspaceControls(props: {
  workspace: Workspace;
  onlyOne: boolean;
  onClose(): void;
  onOpenSelector(id: string): void;
}) {
  const { workspace: w, onClose } = props;
  const panel = useRef<HTMLDivElement>(null);
  const diagnostics = usePreferences((s) => s.diagnosticsToolEnabled);
  const activeId = useShell((s) => s.activeWorkspaceId);
  const shell = shellStore().getState;
  const [name, setName] = useState(w.name);
  const [confirming, setConfirming] = useState(false);
  useEffect(() => setName(w.name), [w.id, w.name]);
  useEffect(() => {
    if (confirming) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    const onDown = (e: PointerEvent) => {
      const t = e.target as Element | null;
      if (panel.current?.contains(t as Node) || t?.closest?.("[data-workspace-controls-button]")) return;
      onClose();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onDown);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onDown);
    };
  }, [onClose, confirming]);
  return (
    <div
      ref={panel}
      className="tzor-elevated-panel fixed right-4 top-20 z-30 w-[380px] space-y-3 rounded-2xl border border-border bg-card p-5 text-card-foreground"
      data-testid="workspace-controls"
    >
      <div>
        <h3 className="font-semibold">Workspace Controls</h3>
        <p className="text-xs text-muted-foreground">
          Edit this workspace name, description, profile, and default tools without leaving the workspace strip.
        </p>
      </div>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Workspace Name</span>
        <Input
          placeholder="Workspace name"
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            shell().renameWorkspace(w.id, e.target.value);
          }}
          onBlur={() =>
            setName(
              shellStore()
                .getState()
                .workspaces.find((x) => x.id === w.id)?.name ?? name,
            )
          }
        />
      </label>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Profile</span>
        <select
          className="h-9 w-full rounded-xl border border-input bg-background px-2"
          value={w.profileId}
          onChange={(e) => {
            const id = e.target.value as ProfileId;
            shell().setWorkspaceProfile(w.id, id);
            if (w.id === activeId) setFamilyFrom(id);
          }}
        >
          {PROFILES.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label}
            </option>
          ))}
        </select>
      </label>
      <div className="flex gap-2">
        <Button
          variant="outline"
          size="sm"
          onClick={() => {
            shell().duplicateWorkspace(w.id);
            onClose();
          }}
        >
          Duplicate
        </Button>
        <Button variant="destructive" size="sm" disabled={props.onlyOne} onClick={() => setConfirming(true)}>
          Delete
        </Button>
      </div>
      <Dialog.Root open={confirming} onOpenChange={setConfirming}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/30" />
          <Dialog.Content
            className="tzor-elevated-panel fixed left-1/2 top-[30vh] z-50 w-[min(420px,92vw)] -translate-x-1/2 rounded-2xl border border-border bg-card p-6 text-card-foreground"
            aria-describedby={undefined}
            data-testid="delete-workspace-confirm"
          >
            <Dialog.Title className="font-semibold">{`Delete workspace "${w.name}"?`}</Dialog.Title>
            <div className="mt-4 flex justify-end gap-2">
              <Button variant="ghost" onClick={() => setConfirming(false)}>
                Cancel
              </Button>
              <Button
                variant="destructive"
                onClick={() => {
                  setConfirming(false);
                  shell().deleteWorkspace(w.id);
                  onClose();
                }}
              >
                Delete
              </Button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Workspace Info</span>
        <Textarea
          placeholder="Describe what this workspace is for."
          value={w.description}
          onChange={(e) => shell().setWorkspaceDescription(w.id, e.target.value)}
        />
      </label>
      <div className="flex flex-wrap gap-2">
        {defaultToolsOf(w.profileId, diagnostics).map((key) => (
          <Button
            key={key}
            variant="outline"
            size="sm"
            onClick={() => {
              shell().setActiveWorkspace(w.id);
              shell().openTool(key, w.id);
            }}
          >
            {toolOf(key).shortTitle}
          </Button>
        ))}
      </div>
      <Button
        size="sm"
        onClick={() => {
          shell().setActiveWorkspace(w.id);
          props.onOpenSelector(w.id);
        }}
      >
        Open Tool Selector
      </Button>
    </div>
  );
}

function NewWorkspaceDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const selected = useShell((s) => s.selectedProfileId);
  const diagnostics = usePreferences((s) => s.diagnosticsToolEnabled);
  const [profileId, setProfileId] = useState<ProfileId>(selected);
  const [name, setName] = useState("");
  const [info, setInfo] = useState("");
  useEffect(() => {
    if (!open) return;
    const p = profileOf(selected);
    setProfileId(p.id);
    setName(p.defaultName);
    setInfo(p.description);
  }, [open, selected]);
  const create = () => {
    const shell = shellStore().getState();
    shell.setSelectedProfile(profileId);
    setFamilyFrom(profileId);
    shell.createWorkspace({
      profileId,
      name: name.trim(),
      description: info.trim(),
      seedTools: defaultToolsOf(profileId, diagnostics),
    });
    onClose();
  };
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/30" />
        <Dialog.Content
          className="tzor-elevated-panel fixed left-1/2 top-[15vh] z-50 w-[min(520px,92vw)] -translate-x-1/2 space-y-3 rounded-2xl border border-border bg-card p-6 text-card-foreground"
          aria-describedby={undefined}
        >
          <Dialog.Title className="text-lg font-semibold">New Workspace</Dialog.Title>
          <p className="text-sm text-muted-foreground">
            Choose a name, a short description, and the profile this workspace should start from.
          </p>
          <label className="block space-y-1 text-sm">
            <span className="font-medium">Workspace Name</span>
            <Input autoFocus placeholder="Research Ops" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="block space-y-1 text-sm">
            <span className="font-medium">Workspace Info</span>
            <Textarea
              placeholder="Describe what this workspace is for and how it should be used."
              value={info}
              onChange={(e) => setInfo(e.target.value)}
            />
          </label>
          <label className="block space-y-1 text-sm">
            <span className="font-medium">Profile</span>
            <select
              className="h-9 w-full rounded-xl border border-input bg-background px-2"
              value={profileId}
              onChange={(e) => {
                const p = profileOf(e.target.value);
                setProfileId(p.id);
                if (name.trim() === "") setName(p.defaultName);
                if (info.trim() === "") setInfo(p.description);
              }}
            >
              {PROFILES.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.label}
                </option>
              ))}
            </select>
          </label>
          <div className="flex justify-end gap-2">
            <Button variant="ghost" onClick={onClose}>
              Cancel
            </Button>
            <Button disabled={name.trim() === ""} onClick={create}>
              Create Workspace
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
