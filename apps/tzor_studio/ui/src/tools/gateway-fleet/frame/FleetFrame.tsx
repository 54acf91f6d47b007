import { memo } from "react";
import { cn } from "../../../lib/cn";
import { PhotoDialog } from "../dispatch/PhotoDialog";
import { ShowDialogs } from "../show-control/ShowDialogs";
import { useGatewayFleet } from "../slice";
import { StudyInfoBarMount } from "../study/mounts";
import { useFleetView } from "./context";
import { activeFleetTab, offeredTabs, TAB_LABELS } from "./fleet";
import { TimeDialogs } from "../gateway/TimeDialogs";
import { Header, Notes } from "./Header";
import { TabContent } from "./TabContent";

// The header, the tab strip and the open tab, drawn from the stores: a snapshot draws only the
// panels whose parts it changed.
export const FleetFrame = memo(function FleetFrame() {
  const transport = useFleetView((v) => v.transport);
  const tabsByMode = useGatewayFleet((s) => s.firmwareTabsByMode);
  const lastTab = useGatewayFleet((s) => s.firmwareTab);
  const setFirmwareTab = useGatewayFleet((s) => s.setFirmwareTab);
  const tab = activeFleetTab(transport, tabsByMode, lastTab);
  const tabs = offeredTabs(transport);
  return (
    <div className="space-y-4" data-testid="tool-firmware">
      <Header />
      <div
        role="tablist"
        aria-label="Gateway Fleet tabs"
        className="flex flex-wrap gap-1 rounded-xl border border-border p-1"
      >
        {tabs.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={t === tab}
            className={cn(
              "rounded-lg px-3 py-1.5 text-sm",
              t === tab ? "bg-primary text-primary-foreground" : "hover:bg-muted",
            )}
            onClick={() => setFirmwareTab(t, transport)}
          >
            {TAB_LABELS[t]}
          </button>
        ))}
      </div>
      <Notes />
      <StudyInfoBarMount />
      <div role="tabpanel" aria-label={TAB_LABELS[tab]}>
        <TabContent tab={tab} />
      </div>
      <ShowDialogs />
      <TimeDialogs />
      <PhotoDialog />
    </div>
  );
});
