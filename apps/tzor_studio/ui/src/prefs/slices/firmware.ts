// Firmware slice: the firmware library's source, the Gateway Fleet tool's device names, groups,
// per-gateway device selections and the automatic orchestrator.
import type { Preferences } from "../defaults";
import { normalizeDeviceIds } from "../selection";
import { addNumeric, addOneOf, type NumericRule, type SliceContext } from "./context";

// The record's keys of this slice.
export const FIRMWARE_KEYS = [
  "firmwareSourceType",
  "firmwareRepoUrl",
  "firmwareRepoBranch",
  "firmwareManifestPath",
  "firmwareManifestUrl",
  "firmwareLastExportDir",
  "deviceOriginalNames",
  "deviceGroupAssignments",
  "usbGatewaySelectedDeviceIdsByPort",
  "gatewayAutoOrchestratorEnabled",
  "gatewayAutoOrchestratorMode",
  "gatewayAutoOrchestratorMaxDevicesPerGateway",
] as const satisfies readonly (keyof Preferences)[];

const NUMERIC: NumericRule[] = [["gatewayAutoOrchestratorMaxDevicesPerGateway", 1, 32, 4, true]];

export interface FirmwareOperations {
  setDeviceOriginalName(id: number | string, name: string): void;
  setDeviceGroupAssignment(id: number | string, group: number | null): void;
  setUsbGatewaySelectedDeviceIdsForPort(key: string, ids: unknown[]): void;
}

export function firmwareSlice(ctx: SliceContext): FirmwareOperations {
  const { commit, get } = ctx;
  addNumeric(ctx, NUMERIC);
  addOneOf(ctx, "gatewayAutoOrchestratorMode", ["balanced", "gateway_last_seen"], "balanced");
  return {
    setDeviceOriginalName(id, name) {
      const names = { ...get().deviceOriginalNames };
      const text = String(name ?? "").trim();
      if (text === "") delete names[String(id)];
      else names[String(id)] = text;
      commit({ deviceOriginalNames: names });
    },
    setDeviceGroupAssignment(id, group) {
      const groups = { ...get().deviceGroupAssignments };
      if (group === null || group === undefined) {
        delete groups[String(id)];
      } else {
        const n = Number(group);
        if (Number.isNaN(n)) return;
        if (n <= 0) delete groups[String(id)];
        else groups[String(id)] = Math.min(255, Math.max(1, Math.trunc(n)));
      }
      commit({ deviceGroupAssignments: groups });
    },
    setUsbGatewaySelectedDeviceIdsForPort(key, ids) {
      const k = String(key ?? "").trim();
      if (k === "") return;
      const map = { ...get().usbGatewaySelectedDeviceIdsByPort };
      const list = normalizeDeviceIds(ids);
      if (list.length === 0) delete map[k];
      else map[k] = list;
      commit({ usbGatewaySelectedDeviceIdsByPort: map });
    },
  };
}
