// The Gateway Fleet tool's root: it makes the tool's runtime and stores and composes the feed
// (FleetFeed) and the frame (FleetFrame). The runtime and the stores live as long as the tab is
// open; every timer and the stream socket stop when it closes. The feed reads the snapshots and the
// live model and publishes what it derives into the stores; the frame and its panels draw from
// those stores, each the parts it shows.
import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import type { ToolProps } from "../../../shell/tool-contract";
import { defaultSessionName } from "../show-control/board";
import { ROSTER_KEY } from "../participants/roster";
import type { Participant } from "../../../api/schemas/study";
import { createFleetStores, FleetContext } from "./context";
import { FLEET_SNAPSHOT_KEY } from "./fleet";
import { createFleetRuntime } from "./runtime";
import { createFleetUiStore } from "./store";
import { FleetFeed, loadSessionEvents, type FeedState } from "./FleetFeed";
import { FleetFrame } from "./FleetFrame";

export function FirmwareSuite(_props: ToolProps) {
  const queryClient = useQueryClient();
  const [ui] = useState(() => createFleetUiStore({ sessionName: defaultSessionName(new Date()) }));
  const [feed] = useState(() => createStore<FeedState>()(() => ({ savedAliases: new Map(), sessionEvents: [] })));
  const [runtime] = useState(() =>
    createFleetRuntime(ui, {
      roster: () => queryClient.getQueryData<Participant[]>(ROSTER_KEY) ?? [],
      refreshFleet: async () => {
        await Promise.all(
          [FLEET_SNAPSHOT_KEY, ["firmware-markers"], ["firmware-marker-delivery"]].map((queryKey) =>
            queryClient.invalidateQueries({ queryKey }),
          ),
        );
      },
      reloadSessionEvents: () => loadSessionEvents(feed),
      setSavedAlias: (id, alias) =>
        feed.setState((before) => {
          const next = new Map(before.savedAliases);
          if (alias === null || alias === "") next.delete(id);
          else next.set(id, alias);
          return { savedAliases: next };
        }),
    }),
  );
  const [stores] = useState(() => createFleetStores(runtime));
  const ready = useStore(stores.view, (v) => v !== null);
  // Closing the tool ends the waits it started.
  useEffect(() => () => runtime.dispose(), [runtime]);
  return (
    <FleetContext.Provider value={stores}>
      <FleetFeed feed={feed} />
      {ready && <FleetFrame />}
    </FleetContext.Provider>
  );
}
