// The frame's texts derived from the live link state.
import type { LinkStatus } from "./live-link";
import type { Tone } from "./controls";

export function badgeOf(status: LinkStatus, age: number): { text: string; tone: Tone } {
  if (status === "connected") return { text: `ws · ${age}ms`, tone: "online" };
  if (status.startsWith("reconnecting_")) return { text: "Reconnecting", tone: "stale" };
  return { text: "Disconnected", tone: "offline" };
}

function agoText(age: number): string {
  if (age <= 0) return "0s ago";
  if (age < 60_000) return `${Math.floor(age / 1000)}s ago`;
  return `${Math.floor(age / 60_000)}m ago`;
}

export function connectionLine(
  status: LinkStatus,
  age: number,
): { text: string; tone: "ok" | "warn" | "error" | "muted"; blink: boolean; suffix: string | null } {
  const suffix = status === "connected" || status === "reconnecting_1" ? `· ws: ${agoText(age)}` : null;
  if (status === "connected")
    return age <= 60_000
      ? { text: "Connected", tone: "ok", blink: false, suffix }
      : { text: "ws: stale", tone: "warn", blink: false, suffix };
  if (status.startsWith("reconnecting_"))
    return {
      text: `Reconnecting (attempt ${status.slice("reconnecting_".length)}/8)`,
      tone: "warn",
      blink: false,
      suffix,
    };
  if (status === "reconnect_exhausted") return { text: "Connection lost", tone: "error", blink: false, suffix };
  if (status === "parse_error") return { text: "Connection error", tone: "error", blink: true, suffix };
  return { text: "Disconnected", tone: "muted", blink: false, suffix };
}

export function lastEventText(lastEventAt: number, age: number): string {
  if (lastEventAt === 0) return "never";
  if (age <= 0) return "—";
  const s = Math.floor(age / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  return `${Math.floor(s / 3600)}h`;
}

export function activeSection(hash: string): "new" | "participants" {
  const path = hash.startsWith("#/") ? hash.slice(2) : hash.startsWith("#") ? hash.slice(1) : hash;
  return path.startsWith("new") ? "new" : "participants";
}
