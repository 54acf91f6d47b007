// The Gateway Fleet tool's page state, kept while the page lives: the tab last chosen (overall and
// per transport mode), the export folder and the selected marker.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export interface GatewayFleetState {
  firmwareTab: string;
  firmwareTabsByMode: Record<string, string>;
  firmwareExportDir: string | null;
  selectedFirmwareMarkerId: string | null;
  setFirmwareTab(tab: string, mode?: string): void;
  setFirmwareExportDir(dir: string | null): void;
  setSelectedFirmwareMarkerId(id: string | null): void;
}

export function createGatewayFleetSlice() {
  return createStore<GatewayFleetState>()((set, get) => ({
    firmwareTab: "control",
    firmwareTabsByMode: { ethernet: "control", mock: "control" },
    firmwareExportDir: null,
    selectedFirmwareMarkerId: null,
    setFirmwareTab: (tab, mode) =>
      set(
        mode === undefined
          ? { firmwareTab: tab }
          : { firmwareTab: tab, firmwareTabsByMode: { ...get().firmwareTabsByMode, [mode]: tab } },
      ),
    setFirmwareExportDir: (firmwareExportDir) => set({ firmwareExportDir }),
    setSelectedFirmwareMarkerId: (selectedFirmwareMarkerId) => set({ selectedFirmwareMarkerId }),
  }));
}

export const gatewayFleetSlice = createGatewayFleetSlice();

export function useGatewayFleet<T>(selector: (state: GatewayFleetState) => T): T {
  return useStore(gatewayFleetSlice, selector);
}
