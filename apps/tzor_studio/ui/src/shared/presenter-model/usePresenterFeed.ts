// The presenter live model published into a feed store instead of handed to a render: the page
// that owns it renders once, and each reader subscribes to the part it shows.
import { useEffect, useState } from "react";
import { createFeed, publish, type FeedStore } from "./feed";
import { effectiveSampleRateHz, outputModels, type OutputModels } from "./output";
import { usePresenterController, type PresenterLiveModelArgs } from "./usePresenterLiveModel";
import type { ModelSnapshot, PresenterModelController } from "./controller";

export interface PresenterFeed {
  feed: FeedStore;
  controller: PresenterModelController;
}

export function usePresenterFeed(args: PresenterLiveModelArgs): PresenterFeed {
  const { controller, transport, profiles, selection, phaseIds } = usePresenterController(args);
  const [feed] = useState(createFeed);
  const external = args.externalDeviceAliases;
  useEffect(() => {
    // The output is made again only when its inputs moved: most snapshots carry only statistics.
    let last: {
      model: ModelSnapshot["model"];
      aliases: Record<number, string>;
      second: number;
      out: OutputModels;
      rate: number;
    } | null = null;
    const run = () => {
      const snap = controller.getSnapshot();
      const aliases = external ?? snap.savedAliases;
      const second = Math.floor(Date.now() / 1000);
      if (!last || last.model !== snap.model || last.aliases !== aliases || last.second !== second) {
        const out = outputModels(snap.model, {
          transport,
          aliases,
          profiles,
          selection,
          phaseIds,
          now: second * 1000 + 999,
        });
        const rate = effectiveSampleRateHz(
          transport === "usb_serial" ? out.model.devices : out.discoveredModel.devices,
        );
        last = { model: snap.model, aliases, second, out, rate };
      }
      controller.setVisibleDeviceCount(last.out.model.devices.length);
      publish(feed, {
        model: last.out.model,
        rateHz: last.rate,
        stats: snap.stats,
        connectionState: snap.connectionState,
        reconnectAttempt: snap.reconnectAttempt,
        error: snap.error,
      });
    };
    run();
    return controller.subscribe(run);
  }, [controller, feed, transport, profiles, selection, phaseIds, external]);
  return { feed, controller };
}
