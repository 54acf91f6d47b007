// The live model's feeds in a page: the desktop's commands and events when the page runs in the
// desktop web view, else the studio's HTTP API and stream on the page's own origin.
import { invoke, isDesktopShell, listen } from "../../bridge";
import { StudioApi } from "../../api/studio-api";
import { applyIngressControlState } from "../../live/control-state";
import type { ModelApi, ModelDeps, SerialMonitorSnapshot, SerialPort, SocketLike } from "./controller";

const api: ModelApi = {
  getSnapshot: () => StudioApi.getSnapshot(),
  getIngressControlState: () => StudioApi.getIngressControlState(),
  getDeviceAliases: () => StudioApi.getDeviceAliases() as Promise<Record<string, string>>,
  setDeviceAlias: (id, alias) => StudioApi.setDeviceAlias(id, alias),
  serialListPorts: () => invoke<SerialPort[]>("serial_monitor_list_ports"),
  serialOpen: (portName, baudRate) => invoke<SerialMonitorSnapshot>("serial_monitor_open", { portName, baudRate }),
  serialClose: () => invoke<SerialMonitorSnapshot>("serial_monitor_close"),
  serialSendLine: (line) => invoke<SerialMonitorSnapshot>("serial_monitor_send_line", { line }),
  serialLinesSince: (afterSeq, maxLines) => invoke<SerialMonitorSnapshot>("serial_monitor_get_lines_since", { afterSeq, maxLines }),
  serialSnapshot: (maxLines) => invoke<SerialMonitorSnapshot>("serial_monitor_get_snapshot", { maxLines }),
};

export function browserModelDeps(): ModelDeps {
  return {
    desktop: isDesktopShell(),
    api,
    listen: (event, handler) => listen(event, handler),
    fetchStatus: async () => {
      const response = await fetch("/v1/control/status", { cache: "no-store", headers: { Accept: "application/json" } });
      return { ok: response.ok, status: response.status, json: () => response.json() };
    },
    openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    location: window.location,
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
    requestFrame: (fn) => {
      window.requestAnimationFrame(() => fn());
    },
    random: () => Math.random(),
    pageVisible: () => document.visibilityState === "visible",
    onPageVisibility: (fn) => {
      document.addEventListener("visibilitychange", fn);
      return () => document.removeEventListener("visibilitychange", fn);
    },
    applyControl: (status) => applyIngressControlState(status),
  };
}
