// The Live Console's device list: scan button, search, state filter, sort, backend chips, the scan
// error box and one selectable row per scanned device.
import { useState } from "react";
import { Loader2, X } from "lucide-react";
import type { StreamStatus } from "../../live/records";
import { Badge, Button, Card, Input } from "../../ui/controls";
import { cn } from "../../lib/cn";
import {
  backendName,
  backendsOf,
  DEVICE_STATES,
  deviceStateOf,
  filterDevices,
  listSubtitle,
  rssiText,
  SORTS,
  sortDevices,
  STATE_FILTERS,
  type DeviceState,
  type ScannedDevice,
  type SortKey,
  type StateFilter,
} from "./devices";

export interface DeviceListProps {
  devices: ScannedDevice[];
  selectedId: string | null;
  lastStatus: StreamStatus | null;
  busy: boolean;
  scanning: boolean;
  scanned: boolean;
  scanError: string | undefined;
  onScan(): void;
  onSelect(id: string): void;
}

const BADGE_VARIANT: Record<DeviceState, "emphasised" | "secondary" | "plain"> = {
  available: "plain",
  connecting: "secondary",
  connected: "emphasised",
  recording: "emphasised",
  unavailable: "plain",
  error: "plain",
};

export function DeviceList(props: DeviceListProps) {
  const [search, setSearch] = useState("");
  const [stateFilter, setStateFilter] = useState<StateFilter>("all");
  const [sort, setSort] = useState<SortKey>("name");
  const [backend, setBackend] = useState<string | null>(null);
  const { devices, selectedId, lastStatus, busy } = props;
  const stateOf = (d: ScannedDevice) => deviceStateOf(d.device_id, selectedId, lastStatus, busy);
  const backends = backendsOf(devices);
  const shown = sortDevices(filterDevices(devices, { search, state: stateFilter, backend }, stateOf), sort, stateOf);
  const beforeScan = devices.length === 0 && !props.scanning && props.scanError === undefined && !props.scanned;
  const clearFilters = () => {
    setSearch("");
    setStateFilter("all");
    setBackend(null);
  };

  let body: React.ReactNode;
  if (beforeScan) {
    body = (
      <div className="rounded-xl border border-dashed border-border p-4 text-sm">
        <p className="font-semibold">No scan has been run yet.</p>
        <p className="text-muted-foreground">Scan for nearby TZOR gateways to begin live acquisition.</p>
        <Button className="mt-2" size="sm" onClick={props.onScan}>
          Scan for devices
        </Button>
      </div>
    );
  } else if (props.scanning && devices.length === 0) {
    body = (
      <ul aria-label="Scanning" className="space-y-2">
        {[0, 1, 2, 3].map((i) => (
          <li key={i} className="h-12 animate-pulse rounded-xl bg-muted" data-testid="device-placeholder" />
        ))}
      </ul>
    );
  } else if (devices.length === 0) {
    body = (
      <div className="rounded-xl border border-dashed border-border p-4 text-sm">
        <p className="font-semibold">No devices detected.</p>
        <p className="text-muted-foreground">Ensure gateways are powered and within range, then scan again.</p>
        <Button className="mt-2" size="sm" onClick={props.onScan}>
          Scan again
        </Button>
      </div>
    );
  } else if (shown.length === 0) {
    body = (
      <div className="rounded-xl border border-dashed border-border p-4 text-sm">
        <p className="font-semibold">
          {search.trim() !== ""
            ? `No devices match “${search}” with the current filters.`
            : "No devices match the current filters."}
        </p>
        <p className="text-muted-foreground">Clear filters to see the latest scan result.</p>
        <Button className="mt-2" size="sm" variant="outline" onClick={clearFilters}>
          Clear filters
        </Button>
      </div>
    );
  } else {
    body = (
      <ul className="space-y-2" aria-label="Scanned devices">
        {shown.map((d) => {
          const state = stateOf(d);
          const mutating = d.device_id === selectedId && busy;
          return (
            <li key={d.device_id}>
              <button
                type="button"
                className={cn(
                  "flex w-full items-center gap-3 rounded-xl border px-3 py-2 text-left text-sm",
                  d.device_id === selectedId ? "border-primary bg-primary/5" : "border-border hover:bg-muted",
                )}
                aria-pressed={d.device_id === selectedId}
                data-testid="device-row"
                onClick={() => props.onSelect(d.device_id)}
              >
                <span className="min-w-0 flex-1">
                  <span className="block truncate font-semibold">{d.name}</span>
                  <span className="block truncate text-xs text-muted-foreground">{d.device_id}</span>
                </span>
                {mutating && <Loader2 className="h-4 w-4 animate-spin" aria-label="Mutation in flight" role="img" />}
                <Badge variant={BADGE_VARIANT[state]}>{DEVICE_STATES[state].badge}</Badge>
                <span className="w-16 text-right text-xs">{rssiText(d.rssi)}</span>
                <span className="w-20 truncate text-right text-xs text-muted-foreground">{backendName(d)}</span>
              </button>
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <Card
      title="Live acquisition"
      description={<span data-testid="device-subtitle">{listSubtitle(devices.length, shown.length, !beforeScan)}</span>}
      actions={
        <Button size="sm" disabled={props.scanning} onClick={props.onScan}>
          {props.scanning && <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" />}
          {props.scanning ? "Scanning…" : "Scan for devices"}
        </Button>
      }
    >
      <div className="relative">
        <Input
          placeholder="Search by name or device id"
          aria-label="Search devices"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {search !== "" && (
          <button
            type="button"
            className="absolute right-2 top-2 text-muted-foreground"
            aria-label="Clear search"
            onClick={() => setSearch("")}
          >
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        )}
      </div>
      <div className="flex flex-wrap gap-2">
        <select
          className="h-8 rounded-lg border border-input bg-background px-2 text-xs"
          aria-label="Filter by state"
          value={stateFilter}
          onChange={(e) => setStateFilter(e.target.value as StateFilter)}
        >
          {STATE_FILTERS.map((f) => (
            <option key={f.value} value={f.value}>
              {f.label}
            </option>
          ))}
        </select>
        <select
          className="h-8 rounded-lg border border-input bg-background px-2 text-xs"
          aria-label="Sort devices"
          value={sort}
          onChange={(e) => setSort(e.target.value as SortKey)}
        >
          {SORTS.map((s) => (
            <option key={s.value} value={s.value}>
              Sort: {s.label}
            </option>
          ))}
        </select>
      </div>
      {backends.length > 1 && (
        <div className="flex flex-wrap items-center gap-1 text-xs" role="group" aria-label="Backend">
          <span className="text-muted-foreground">Backend:</span>
          <Button
            size="sm"
            variant={backend === null ? "default" : "outline"}
            aria-pressed={backend === null}
            onClick={() => setBackend(null)}
          >
            All
          </Button>
          {backends.map((b) => (
            <Button
              key={b}
              size="sm"
              variant={backend === b ? "default" : "outline"}
              aria-pressed={backend === b}
              onClick={() => setBackend(b)}
            >
              {b}
            </Button>
          ))}
        </div>
      )}
      {props.scanError !== undefined && (
        <div role="alert" className="rounded-xl border border-red-300 bg-red-50 p-3 text-sm text-red-800">
          <p className="font-semibold">Scan failed.</p>
          <p data-testid="scan-error">{props.scanError}</p>
          <Button className="mt-2" size="sm" variant="outline" onClick={props.onScan}>
            Retry scan
          </Button>
        </div>
      )}
      {body}
    </Card>
  );
}
