// What the Gateway Fleet's page tests share: the desktop's recorded snapshot, a snapshot device
// seen at a given time, and preferences seeded once before the tool mounts.
import type { Page } from "playwright-core";
import { DESKTOP_ANSWERS } from "../../test/desktop-answers";

export type Rec = Record<string, unknown>;
export const recorded = DESKTOP_ANSWERS.get_snapshot as Rec & { devices: Rec[]; gateways: Rec[] };

// A snapshot device as the desktop writes it: online on the wired gateway, seen at `seenAt`.
export const snapshotDevice = (id: number, seenAt: number, patch: Rec = {}): Rec => ({
  ...recorded.devices[0],
  device_id: id,
  alias: null,
  transport: "ethernet",
  status: "online_acquiring",
  stale: false,
  acquiring: false,
  battery: 80,
  last_seen_ms: seenAt,
  ...patch,
});

// Stored once per test, so a reload keeps what the page itself wrote since.
export async function seedPreferences(page: Page, prefs: Rec) {
  await page.addInitScript((p) => {
    if (sessionStorage.getItem("seeded") !== null) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("tzor-studio-preferences", JSON.stringify({ state: p, version: 53 }));
  }, prefs);
}
