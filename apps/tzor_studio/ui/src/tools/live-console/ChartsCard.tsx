// "Graphs And Stream View": the channel picker and one live chart per visible channel. The offered
// channels follow the buffered frames; the stored selection is normalised and written back when
// it differs.
import { memo, useEffect, useMemo, useRef } from "react";
import * as Popover from "@radix-ui/react-popover";
import { ChevronDown } from "lucide-react";
import { BUILTIN_CHART_RENDERER } from "../../prefs/defaults";
import { preferencesStore, usePreferences } from "../../prefs/store";
import { useStudio } from "../../store/studio-store";
import { Badge, Button, Card } from "../../ui/controls";
import {
  availableDisplay,
  availableRaw,
  ChannelCensus,
  displayName,
  MAX_VISIBLE,
  normalisedSelection,
  resetChannels,
  sameList,
  toggleChannel,
  visibleChannels,
} from "./channels";
import type { Family } from "./devices";
import { LiveChart, type ChartProps } from "./LiveChart";

const Chart = memo(function Chart(props: ChartProps) {
  return <LiveChart {...props} />;
});

export function rendererCaption(renderer: string): string {
  return renderer === BUILTIN_CHART_RENDERER
    ? "Built-in renderer live signal view"
    : "Reserved renderer is reserved; Built-in renderer live signal view is used today.";
}

// The available display channels, read from the frames only when their keys change; and whether
// they come from frames (else from the family's default list).
function useAvailableChannels(family: Family): { available: string[]; fromFrames: boolean } {
  const census = useRef(new ChannelCensus());
  const keys = useStudio((s) => census.current.update(s.frames));
  const available = useMemo(() => availableDisplay(availableRaw(keys, family), family), [keys, family]);
  return { available, fromFrames: keys.length > 0 };
}

export function ChartsCard({ family, visibleOut }: { family: Family; visibleOut: { current: string[] } }) {
  const { available, fromFrames } = useAvailableChannels(family);
  const stored = usePreferences((s) => (family === "core" ? s.liveVisibleChannelsCore : s.liveVisibleChannelsWrist));
  const windowSec = usePreferences((s) => s.liveChartWindowSec);
  const smoothing = usePreferences((s) => s.liveChartSmoothingPoints);
  const autoScale = usePreferences((s) => s.liveChartAutoScale);
  const renderer = usePreferences((s) => s.chartRenderer);
  const visible = useMemo(() => visibleChannels(stored, family, available), [stored, family, available]);
  const selection = useMemo(() => normalisedSelection(stored, family, available), [stored, family, available]);

  useEffect(() => {
    visibleOut.current = visible;
  }, [visible, visibleOut]);
  // Regression: written back against the default list (no frames yet), the stored choice lost its
  // motion and gyro groups each time the console opened before the stream started.
  useEffect(() => {
    if (fromFrames && !sameList(selection, stored))
      preferencesStore().getState().setLiveVisibleChannels(family, selection);
  }, [selection, stored, family, fromFrames]);

  const set = (list: string[]) => preferencesStore().getState().setLiveVisibleChannels(family, list);
  const caption = rendererCaption(renderer);

  return (
    <Card
      title="Graphs And Stream View"
      description="Live signals stay at the top of the tab, with channel selection directly in the graph container."
      actions={<Badge variant="secondary">{`${visible.length}/${MAX_VISIBLE} visible`}</Badge>}
    >
      <Popover.Root>
        <Popover.Trigger asChild>
          <Button variant="outline" size="sm">
            Channels
            <Badge variant="plain">{`${selection.length}/${MAX_VISIBLE}`}</Badge>
            <ChevronDown className="h-4 w-4" aria-hidden="true" />
          </Button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content
            align="start"
            sideOffset={6}
            className="z-50 w-80 rounded-2xl border border-border bg-card p-4 text-card-foreground shadow-lg"
            aria-label="Visible channels"
          >
            <div className="mb-2 flex items-start justify-between gap-2">
              <div>
                <p className="font-semibold">Visible channels</p>
                <p className="text-xs text-muted-foreground">{`Select up to ${MAX_VISIBLE} live signals.`}</p>
              </div>
              <Button size="sm" variant="outline" onClick={() => set(resetChannels(family, available))}>
                Reset
              </Button>
            </div>
            <ul className="max-h-72 space-y-1 overflow-auto">
              {available.map((key) => {
                const checked = selection.includes(key);
                return (
                  <li key={key}>
                    <label className="flex items-center gap-2 text-sm">
                      <input
                        type="checkbox"
                        checked={checked}
                        disabled={!checked && selection.length >= MAX_VISIBLE}
                        onChange={() => set(toggleChannel(stored, key, available))}
                      />
                      <span>{displayName(key)}</span>
                      <span className="font-mono text-xs text-muted-foreground">{key}</span>
                    </label>
                  </li>
                );
              })}
            </ul>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <p className="text-sm" data-testid="visible-signals">
        Visible signals: {visible.length === 0 ? "-" : visible.map(displayName).join(", ")}
      </p>
      <p className="text-sm text-muted-foreground">{`Windowed view: ${windowSec}s, smoothing ${smoothing} point(s), autoscale ${autoScale ? "on" : "off"}.`}</p>
      <div className="grid gap-3">
        {visible.map((key) => (
          <Chart
            key={key}
            channel={key}
            windowSec={windowSec}
            smoothing={smoothing}
            autoScale={autoScale}
            caption={caption}
          />
        ))}
      </div>
    </Card>
  );
}
