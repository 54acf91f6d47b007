import { describe, expect, it } from "vitest";
import { createGatewayFleetSlice } from "./slice";

describe("Gateway Fleet slice", () => {
  it("sets a Gateway Fleet tab per transport mode", () => {
    const store = createGatewayFleetSlice();
    store.getState().setFirmwareTab("markers", "mock");
    expect(store.getState().firmwareTab).toBe("markers");
    expect(store.getState().firmwareTabsByMode).toEqual({ ethernet: "control", mock: "markers" });
  });
});
