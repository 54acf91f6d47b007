// Telling the gateway which devices to route: exactly the selection, confirmed by its
// acknowledgement; an unforced sync of what was already synced on the same link is skipped.
import { rehearsalConfigReply } from "../command-lines/rehearsal";
import { parseGatewayConfigReplies, type GatewayConfigReply } from "../command-lines/statuses";
import { checkRoutingReply, routingLine, routingSyncedNote } from "./gateway";

export const CONFIG_LINE_WAIT_MS = 3000;

export interface RoutingDeps {
  mock(): boolean;
  // The orchestrator is changing the selection; only a forced sync goes out meanwhile.
  orchestrating(): boolean;
  sendLine(line: string): Promise<{ responses: unknown[] }>;
  now(): number;
  onReplies(replies: GatewayConfigReply[]): void;
  setInfo(text: string): void;
}

export function createRoutingSync(deps: RoutingDeps) {
  let lastSynced: string | null = null;
  return {
    async sync(key: string, ids: readonly number[], force = false): Promise<void> {
      const { line, value } = routingLine(ids);
      if (!force && (deps.orchestrating() || `${key}:${value}` === lastSynced)) return;
      let replies: GatewayConfigReply[];
      if (deps.mock()) {
        const reply = rehearsalConfigReply(line, deps.now());
        replies = reply ? [reply] : [];
      } else {
        replies = parseGatewayConfigReplies((await deps.sendLine(line)).responses);
      }
      deps.onReplies(replies);
      checkRoutingReply(replies, value);
      lastSynced = `${key}:${value}`;
      deps.setInfo(routingSyncedNote(value === "" ? [] : value.split(",").map(Number)));
    },
    // Every operator change and every reroute forgets it, so the next sync goes out again.
    forget() {
      lastSynced = null;
    },
    last: () => lastSynced,
  };
}

export type RoutingSync = ReturnType<typeof createRoutingSync>;
