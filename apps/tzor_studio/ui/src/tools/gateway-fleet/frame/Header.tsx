// The tool's header card (participant counts, session status, direct link, transport and refresh)
// and the info and error notes under the tab strip.
import { useStore } from "zustand";
import { Button } from "../../../ui/controls";
import { Badge, Card } from "../lib/ui";
import { rosterCounts, useParticipantRoster, useRosterLiveRefresh } from "../participants/roster";
import { useFleetRuntime, useFleetView } from "./context";
import { linkBadgeText, linkTooltip, participantCountsText } from "./fleet";

// The counts of the roster the Participants board reads, refetched when the back end says the
// roster changed.
function ParticipantCountsBadge() {
  useRosterLiveRefresh();
  const roster = useParticipantRoster();
  return (
    <Badge variant="outline" title="Participants by lifecycle status (Upcoming / Active / Done)">
      {participantCountsText(rosterCounts(roster.data ?? []))}
    </Badge>
  );
}

export function Header() {
  const runtime = useFleetRuntime();
  const mock = useFleetView((v) => v.mock);
  const status = useFleetView((v) => v.snapshot?.session.status ?? "idle");
  const link = useStore(runtime.ui, (s) => s.directLink);
  const checking = useStore(runtime.ui, (s) => s.linkChecking);
  const refreshing = useStore(runtime.ui, (s) => s.refreshingHeader);
  return (
    <Card
      title="Gateway Fleet"
      aside={
        <div className="flex flex-wrap items-center gap-2">
          <ParticipantCountsBadge />
          <Badge variant={status === "running" ? "default" : "outline"}>{status}</Badge>
          <Badge variant={link ? "default" : "secondary"} title={linkTooltip(link)}>
            {linkBadgeText(link, checking)}
          </Badge>
          <Button
            variant="outline"
            size="sm"
            aria-label={`Transport ${mock ? "Mock" : "Ethernet"}`}
            onClick={() => void runtime.switchTransport(mock ? "ethernet" : "mock")}
          >
            {mock ? "Mock" : "Ethernet"}
          </Button>
          <Button variant="outline" size="sm" disabled={refreshing} onClick={() => void runtime.refreshHeader()}>
            {refreshing ? "Refreshing…" : "Refresh"}
          </Button>
        </div>
      }
    >
      {null}
    </Card>
  );
}

export function Notes() {
  const ui = useFleetRuntime().ui;
  const info = useStore(ui, (s) => s.infoNote);
  const error = useStore(ui, (s) => s.errorNote);
  if (!info && !error) return null;
  return (
    <div className="space-y-1 text-sm" aria-live="polite">
      {error && (
        <p role="alert" className="text-red-600">
          {error}
        </p>
      )}
      {info && <p className="text-muted-foreground">{info}</p>}
    </div>
  );
}
