import { describe, expect, it } from "vitest";
import { iPadHostnameUrl, manualCommandExamples } from "./handoff";

describe("external app handoff", () => {
  it("builds the terminal checks from the external base, the wearer body intact inside single quotes", () => {
    expect(manualCommandExamples("http://10.0.0.5:18080")).toEqual([
      "curl http://10.0.0.5:18080/health",
      "curl http://10.0.0.5:18080/v1/control/status",
      `curl -X POST http://10.0.0.5:18080/v1/control/devices/321/wearer -H 'Content-Type: application/json' -d '{"wearer_name":"Demo Wearer","profile_image_data_url":"data:image/png;base64,...","client":{"client_id":"ipad-stage-left","client_name":"Stage Left iPad","client_role":"ipad","client_platform":"ios"}}'`,
    ]);
  });

  it.each([
    ["tzo-studio", "http://tzo-studio.local:18080"],
    ["  stage-pc ", "http://stage-pc.local:18080"],
    ["", "http://<hostname>.local:18080"],
  ])("names the mDNS address for %j", (name, url) => {
    expect(iPadHostnameUrl(name, 18080)).toBe(url);
  });
});
