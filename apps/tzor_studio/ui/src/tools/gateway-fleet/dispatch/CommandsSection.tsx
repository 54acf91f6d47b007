// The command console: quick commands, the raw field with the preset library, the target and
// live capability discovery.
import { useMemo } from "react";
import { Button, Card, Input } from "../../../ui/controls";
import {
  builtInQuickCommands,
  groupPresetsByCategory,
  mergePresetCatalogue,
  type CommandPreset,
} from "../command-lines/presets";
import { useFleet, useFleetUi } from "../frame/context";
import type { TargetMode } from "../frame/fleet";

// The lane word: the rehearsal gateway, else the gateway's backhaul mode.
export function laneWord(mock: boolean, mode: string | null | undefined): string {
  if (mock) return "Mock Ethernet";
  if (mode === "ethernet") return "Ethernet";
  if (mode === "wifi") return "Wi‑Fi";
  return "Network";
}

export function useLaneWord(): string {
  const { mock } = useFleet();
  const mode = useFleetUi(
    (s) => [...s.configAcks].reverse().find((a) => a.setting === "backhaul_mode")?.value ?? "ethernet",
  );
  return laneWord(mock, mode);
}

export function usePresetCatalogue(): CommandPreset[] {
  const fallback = useFleetUi((s) => s.fallbackPresets);
  const live = useFleetUi((s) => s.livePresets);
  return useMemo(() => {
    const quick = builtInQuickCommands().map((q): CommandPreset => ({
      command: q.command,
      label: q.label,
      category: q.category,
      source: "fallback",
    }));
    return mergePresetCatalogue([...fallback, ...quick], live);
  }, [fallback, live]);
}

const MODES: [TargetMode, string][] = [
  ["single", "Single device"],
  ["group", "Group"],
  ["all", "All selected / discovered"],
];

export function CommandsSection() {
  const view = useFleet();
  const { runtime, labels, groups, selection } = view;
  const ui = runtime.ui;
  const mode = useFleetUi((s) => s.consoleMode);
  const device = useFleetUi((s) => s.consoleDevice);
  const group = useFleetUi((s) => s.consoleGroup);
  const raw = useFleetUi((s) => s.rawCommand);
  const running = useFleetUi((s) => s.dispatch.running);
  const discovering = useFleetUi((s) => s.discovering);
  const presetNote = useFleetUi((s) => s.presetNote);
  const catalogue = usePresetCatalogue();
  const lane = useLaneWord();
  const busy = running || discovering;
  const quick = builtInQuickCommands();
  const matched = catalogue.find((p) => p.command === raw.trim());

  const send = (text: string) => {
    ui.setState({ rawCommand: text });
    void runtime.sendRaw(text);
  };

  let summary: string;
  if (mode === "single") {
    const label = labels.find((l) => String(l.deviceId) === device)?.label ?? (device ? `Device ${device}` : "?");
    summary = `Target device: ${label}`;
  } else if (mode === "group") {
    const g = groups.find((x) => String(x.groupId) === group);
    summary = `${g ? g.label : `Group ${group || "?"} currently resolves to 0 assigned device(s).`} Group sends are fanned out as single-device commands for clearer tracking.`;
  } else {
    summary =
      selection.length > 0
        ? `Sending to the ${selection.length} devices currently selected in the Devices tab.`
        : `No per-port selection is active, so this routes to all ${labels.length} discovered devices.`;
  }

  return (
    <Card
      title="Command Settings & Builder"
      description="Send BLE-style ASCII commands to core devices over the gateway network UDP control lane."
    >
      <div className="space-y-2">
        <div className="text-sm font-medium">Quick commands</div>
        <div className="flex flex-wrap gap-2">
          {quick.map((q) => (
            <Button
              key={q.key}
              size="sm"
              variant={q.category === "legacy" ? "default" : "outline"}
              disabled={busy}
              onClick={() => send(q.command)}
            >
              {q.label}
            </Button>
          ))}
        </div>
        <p className="text-xs text-muted-foreground">
          Raw commands like <code>s</code> and time-sync writes can be sent directly. A raw <code>r</code> start is
          dispatched immediately; the device response is the source of truth.
        </p>
        <p className="text-xs text-muted-foreground">
          Assign the participant, complete Study Info, then Send & verify before starting. Stop remains available at all
          times.
        </p>
      </div>
      <div className="grid gap-3 md:grid-cols-3">
        <label className="space-y-1 text-sm">
          <span className="font-medium">Transport</span>
          <select
            className="h-9 w-full rounded-xl border border-input bg-background px-3"
            value="network_udp"
            onChange={() => {}}
            aria-label="Transport"
          >
            <option value="network_udp">{lane} UDP</option>
          </select>
        </label>
        <label className="space-y-1 text-sm">
          <span className="font-medium">Target mode</span>
          <select
            className="h-9 w-full rounded-xl border border-input bg-background px-3"
            aria-label="Target mode"
            value={mode}
            onChange={(e) => ui.setState({ consoleMode: e.target.value as TargetMode })}
          >
            {MODES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        {mode === "single" && (
          <label className="space-y-1 text-sm">
            <span className="font-medium">Device</span>
            <select
              className="h-9 w-full rounded-xl border border-input bg-background px-3"
              aria-label="Device"
              value={device}
              onChange={(e) => ui.setState({ consoleDevice: e.target.value })}
            >
              {labels.length === 0 ? (
                <option value="">No devices discovered yet</option>
              ) : (
                labels.map((l) => (
                  <option key={l.deviceId} value={String(l.deviceId)}>
                    {l.label}
                  </option>
                ))
              )}
            </select>
          </label>
        )}
        {mode === "group" && (
          <label className="space-y-1 text-sm">
            <span className="font-medium">Group</span>
            <select
              className="h-9 w-full rounded-xl border border-input bg-background px-3"
              aria-label="Group"
              value={group}
              onChange={(e) => ui.setState({ consoleGroup: e.target.value })}
            >
              {groups.length === 0 ? (
                <option value="">No groups assigned yet</option>
              ) : (
                groups.map((g) => (
                  <option key={g.groupId} value={String(g.groupId)}>
                    {g.label}
                  </option>
                ))
              )}
            </select>
          </label>
        )}
        {mode === "all" && (
          <div className="space-y-1 text-sm">
            <span className="font-medium">Scope</span>
            <p className="pt-2">
              {selection.length > 0
                ? `All ${selection.length} selected devices`
                : `All ${labels.length} discovered devices`}
            </p>
          </div>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <Input
          className="min-w-[220px] flex-1"
          aria-label="Raw command"
          placeholder="Raw command, e.g. r or !FEATURES;"
          value={raw}
          onChange={(e) => ui.setState({ rawCommand: e.target.value })}
        />
        <select
          className="h-9 rounded-xl border border-input bg-background px-3 text-sm"
          aria-label="Preset library"
          value={matched ? matched.command : ""}
          onChange={(e) => e.target.value !== "" && ui.setState({ rawCommand: e.target.value })}
        >
          {!matched && <option value="">Preset library...</option>}
          {groupPresetsByCategory(catalogue).map((g) => (
            <optgroup key={g.category} label={g.category}>
              {g.presets.map((p) => (
                <option key={p.command} value={p.command}>
                  {p.label}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
        <Button disabled={busy} onClick={() => send(raw)}>
          {running ? "Sending..." : "Send Raw"}
        </Button>
        <Button variant="outline" disabled={busy} onClick={() => void runtime.discoverPresets()}>
          {discovering ? "Refreshing..." : "Refresh Presets"}
        </Button>
      </div>
      <div className="rounded-xl border border-border p-3 text-xs" aria-label="Target summary" role="group">
        <div className="font-medium">Target summary</div>
        <p>
          Enter the exact BLE-style command text, for example <code>!FEATURES;</code> and <code>r</code>. Studio
          hex-encodes the payload and sends it as a <code>GWCORE1</code> envelope over the selected gateway control
          lane.
        </p>
        <p>{summary}</p>
        <p>{presetNote ?? `Loaded ${catalogue.length} merged command presets.`}</p>
      </div>
    </Card>
  );
}
