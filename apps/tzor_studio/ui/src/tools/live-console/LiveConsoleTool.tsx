// The Live Console: scan for body-worn devices through the acquisition engine, connect, start and
// stop a session, inject markers, watch up to six live charts and read or write the device's
// configuration. Its operations live in ./controller; this file lays the sections out.
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { useEngine } from "../../engine/hooks";
import { preferencesStore, usePreferences } from "../../prefs/store";
import type { ToolProps } from "../../shell/tool-contract";
import { presenterTransportDevices, studioStore, useStudio } from "../../store/studio-store";
import { Alert, Badge, Button, Card, Input } from "../../ui/controls";
import { ChartsCard } from "./ChartsCard";
import { createConsole, OPERATIONS, type LiveConsoleController } from "./controller";
import { DebugSection, DevicePanels } from "./DeviceSections";
import { DeviceList } from "./DeviceList";
import { DevicePanel } from "./DevicePanel";
import { deviceFamily, deviceStateOf, scanText, type ScannedDevice } from "./devices";

export { chooseLiveDeviceSelection } from "./devices";

// A number field bound to a clamped preference: typed values in range apply at once, anything else
// when the field is left.
function NumberSetting(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onCommit(value: number): void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const inRange = (n: number) => Number.isFinite(n) && n >= props.min && n <= props.max;
  return (
    <label className="block space-y-1 text-sm">
      <span>{props.label}</span>
      <Input
        type="number"
        min={props.min}
        max={props.max}
        step={props.step}
        value={draft ?? String(props.value)}
        onChange={(e) => {
          setDraft(e.target.value);
          if (e.target.value !== "" && inRange(Number(e.target.value))) props.onCommit(Number(e.target.value));
        }}
        onBlur={() => {
          if (draft !== null && draft !== "") props.onCommit(Number(draft));
          setDraft(null);
        }}
      />
    </label>
  );
}

function RecordingTools({ controller }: { controller: LiveConsoleController }) {
  const marker = useStore(controller.state, (s) => s.toolsMarker);
  const sending = useStore(controller.state, (s) => s.markerSending);
  const windowSec = usePreferences((s) => s.liveChartWindowSec);
  const smoothing = usePreferences((s) => s.liveChartSmoothingPoints);
  const autoScale = usePreferences((s) => s.liveChartAutoScale);
  const prefs = () => preferencesStore().getState();
  return (
    <Card
      title="Recording Tools"
      description="Graph behavior, autoscale, and marker injection."
      actions={<Badge>Primary</Badge>}
    >
      <div className="grid gap-3 md:grid-cols-2">
        <NumberSetting
          label="Graph Window (seconds)"
          value={windowSec}
          min={3}
          max={120}
          step={1}
          onCommit={(v) => prefs().setLiveChartWindowSec(v)}
        />
        <NumberSetting
          label="Graph Smoothing (points)"
          value={smoothing}
          min={1}
          max={21}
          step={2}
          onCommit={(v) => prefs().setLiveChartSmoothingPoints(v)}
        />
      </div>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={autoScale} onChange={(e) => prefs().setLiveChartAutoScale(e.target.checked)} />
        Auto Scale Graphs
      </label>
      <div className="flex gap-2">
        <Input aria-label="Marker" value={marker} onChange={(e) => controller.setToolsMarker(e.target.value)} />
        <Button disabled={sending} onClick={() => void controller.injectMarker(marker, false)}>
          {sending ? "Injecting..." : "Inject"}
        </Button>
      </div>
      <p className="text-xs text-muted-foreground">
        Use the channel dropdown in the graph header to pick the signals you want to watch.
      </p>
      <p className="text-xs text-muted-foreground">The selected set also drives the legacy stream selector.</p>
      <p className="text-xs text-muted-foreground">
        {autoScale
          ? "Auto scale is enabled. Disable it to zoom with the wheel, drag to pan, and inspect a fixed view."
          : "Auto scale is disabled. Use mouse wheel to zoom and drag to pan. Hold Ctrl for X-only movement, Shift for Y-only movement, and double-click a chart to reset it."}
      </p>
    </Card>
  );
}

export default function LiveConsole({ tool }: ToolProps) {
  const { rpcCall } = useEngine();
  const visible = useRef<string[]>([]);
  const controller = useMemo(
    () =>
      createConsole({
        rpcCall: (method, params) => rpcCall(method, params),
        studio: studioStore,
        prefs: () => preferencesStore().getState(),
        visibleChannels: () => visible.current,
      }),
    [rpcCall],
  );
  useEffect(() => {
    controller.attach();
    return () => controller.detach();
  }, [controller]);

  const c = useStore(controller.state);
  const transport = usePreferences((s) => s.presenterTransport);
  const preferred = usePreferences((s) => s.preferredDeviceFamily);
  const devicesByTransport = useStudio((s) => s.devicesByTransport);
  const selectedId = useStudio((s) => s.selectedDeviceId);
  const lastStatus = useStudio((s) => s.lastStreamStatus);
  const devices = presenterTransportDevices(devicesByTransport, transport) as ScannedDevice[];
  const device = devices.find((d) => d.device_id === selectedId) ?? null;
  const busy = c.connecting || c.starting;
  const family = deviceFamily(device?.name ?? "", preferred);
  const firstError = OPERATIONS.map((op) => c.errors[op]).find((e) => e !== undefined);
  const linked = lastStatus?.connected === true;

  return (
    <div className="grid gap-4 xl:grid-cols-[minmax(340px,420px)_1fr]" data-testid={`tool-${tool.key}`}>
      <div className="space-y-4 xl:sticky xl:top-4 xl:self-start">
        <DeviceList
          devices={devices}
          selectedId={selectedId}
          lastStatus={lastStatus}
          busy={busy}
          scanning={c.scanning}
          scanned={c.scanned}
          scanError={c.errors.scan}
          onScan={() => void controller.scan()}
          onSelect={controller.selectDevice}
        />
        <DevicePanel
          controller={controller}
          device={device}
          state={device ? deviceStateOf(device.device_id, selectedId, lastStatus, busy) : "available"}
        />
      </div>
      <div className="min-w-0 space-y-4">
        <p
          className="rounded-xl border border-border bg-card px-4 py-2 text-sm"
          role="status"
          data-testid="status-line"
        >
          {`${c.status} · ${scanText(c.scanning, devices.length)}`}
        </p>
        <RecordingTools controller={controller} />
        {firstError !== undefined && (
          <Alert variant="destructive">
            <span data-testid="console-error">{firstError}</span>
          </Alert>
        )}
        <ChartsCard family={family} visibleOut={visible} />
        <DebugSection controller={controller} device={device} linked={linked} />
        <DevicePanels controller={controller} device={device} linked={linked} />
      </div>
    </div>
  );
}
