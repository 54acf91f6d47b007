// The live model's feeds in a page: the desktop's commands and events when the page runs in the
// desktop web view, else the studio's HTTP API and stream on the page's own origin.
import { isDesktopShell, listen } from "../../bridge";
import { parseAnswer } from "../../api/answer";
import { ControlStatus } from "../../api/schemas/api";
import { StudioApi } from "../../api/studio-api";
import { applyIngressControlState } from "../../live/control-state";
import type { ModelApi, ModelDeps, SocketLike } from "./controller";

const api: ModelApi = {
  getSnapshot: () => StudioApi.getSnapshot(),
  getIngressControlState: () => StudioApi.getIngressControlState(),
  getDeviceAliases: () => StudioApi.getDeviceAliases(),
  setDeviceAlias: (id, alias) => StudioApi.setDeviceAlias(id, alias),
  serialListPorts: () => StudioApi.serialMonitorListPorts(),
  serialOpen: (portName, baudRate) => StudioApi.serialMonitorOpen(portName, baudRate),
  serialClose: () => StudioApi.serialMonitorClose(),
  serialSendLine: (line) => StudioApi.serialMonitorSendLine(line),
  serialLinesSince: (afterSeq, maxLines) => StudioApi.serialMonitorGetLinesSince(afterSeq, maxLines),
  serialSnapshot: (maxLines) => StudioApi.serialMonitorGetSnapshot(maxLines),
};

export function browserModelDeps(): ModelDeps {
  return {
    desktop: isDesktopShell(),
    api,
    listen: (event, schema, handler) => listen(event, schema, handler),
    fetchStatus: async () => {
      const response = await fetch("/v1/control/status", {
        cache: "no-store",
        headers: { Accept: "application/json" },
      });
      return {
        ok: response.ok,
        status: response.status,
        json: async () => parseAnswer("GET /v1/control/status", ControlStatus, await response.json()),
      };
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
