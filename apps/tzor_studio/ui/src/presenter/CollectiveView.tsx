// "Collective Pulse": every participant a pulsing node in a field, each team's 60-second
// heart-rate trajectory, and robust group statistics beside them.
import { useContext, useEffect, useMemo, useRef, useState } from "react";
import type { PresenterModel } from "../shared/presenter-model/types";
import {
  envelopeHalfWidth,
  formatDelta,
  formatElapsed,
  groupsOf,
  laneYs,
  median,
  MODE_LABELS,
  participantsOf,
  sessionFigure,
  sharedResponseText,
  STATE_WORDS,
  summaryOf,
  TEAM_COLOURS,
  trajectoryScale,
  TRAIL_BINS,
  type EmphasisMode,
  type Group,
  type Participant,
} from "./collective";
import { PresenterVisibleContext, useSecondClock } from "./clocks";
import { usePresenterSettings } from "./settings";
import "./collective.css";

const COLOURS: Record<(typeof TEAM_COLOURS)[number], string> = {
  cyan: "#22d3ee",
  violet: "#a78bfa",
  coral: "#fb7185",
  amber: "#fbbf24",
  mint: "#34d399",
  rose: "#f472b6",
};
const colourOf = (index: number) => COLOURS[TEAM_COLOURS[index % TEAM_COLOURS.length]];
const dashOr = (v: number | null, digits = 0) => (v === null || !Number.isFinite(v) ? "\u2014" : v.toFixed(digits));
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

function Rail({
  group,
  focused,
  dimmed,
  onFocus,
}: {
  group: Group;
  focused: boolean;
  dimmed: boolean;
  onFocus: () => void;
}) {
  return (
    <aside
      className={`collective-group-card flex w-56 flex-col gap-2 rounded-2xl border border-border bg-card/70 p-3 ${dimmed ? "opacity-40" : ""}`}
      data-testid="group-rail"
    >
      <button
        type="button"
        className="text-left text-lg font-semibold"
        style={{ color: colourOf(group.colorIndex) }}
        aria-pressed={focused}
        onClick={onFocus}
      >
        {group.name}
      </button>
      <div className="text-xs text-muted-foreground">
        {group.liveCount} / {group.memberCount} live · {group.hrvReadyCount} HRV ready
      </div>
      <Figure label="Median HR" value={dashOr(group.medianHeartRateBpm)} unit="BPM" />
      <Figure label="HR spread (IQR)" value={dashOr(group.heartRateIqrBpm)} unit="BPM" />
      <Figure label="Median RMSSD" value={dashOr(group.medianRmssdMs)} unit="ms" />
      <Figure label="NN coverage" value={dashOr(group.meanHrvCoveragePct)} unit="%" />
      <div>
        <div className="text-[11px] text-muted-foreground">Shared response · Exploratory</div>
        <div className="text-sm font-semibold" data-testid="shared-response">
          {sharedResponseText(group)}
        </div>
      </div>
    </aside>
  );
}

function Figure({ label, value, unit }: { label: string; value: string; unit: string }) {
  return (
    <div>
      <div className="text-[11px] text-muted-foreground">{label}</div>
      <div className="text-xl font-semibold tabular-nums">
        {value}
        <span className="ml-1 text-xs font-normal text-muted-foreground">{unit}</span>
      </div>
    </div>
  );
}

function Trajectory({ group, lane, dimmed }: { group: Group; lane: number; dimmed: boolean }) {
  const values = group.trail.values;
  const valid = values.filter((v): v is number => v !== null);
  const mid = median(valid) ?? 0;
  const s = trajectoryScale(group.colorIndex);
  const x = (i: number) => 72 + (i / (TRAIL_BINS - 1)) * (928 - 72);
  const y = (v: number) => lane - (v - mid) * s;
  const half = envelopeHalfWidth(group.heartRateIqrBpm);
  const segments: { i: number; v: number }[][] = [];
  let cur: { i: number; v: number }[] = [];
  values.forEach((v, i) => {
    if (v === null) {
      if (cur.length) segments.push(cur);
      cur = [];
    } else cur.push({ i, v });
  });
  if (cur.length) segments.push(cur);
  const colour = colourOf(group.colorIndex);
  const last = segments.at(-1)?.at(-1);
  return (
    <g opacity={group.signalOpacity * (dimmed ? 0.35 : 1)} data-testid="trajectory">
      {segments.map((seg, k) => {
        const d = seg.map((p, j) => `${j === 0 ? "M" : "L"}${x(p.i).toFixed(1)},${y(p.v).toFixed(1)}`).join(" ");
        const band = `${seg.map((p, j) => `${j === 0 ? "M" : "L"}${x(p.i)},${y(p.v) - half}`).join(" ")} ${[...seg]
          .reverse()
          .map((p) => `L${x(p.i)},${y(p.v) + half}`)
          .join(" ")} Z`;
        return (
          <g key={k}>
            <path d={band} fill={colour} fillOpacity={0.1} />
            {[-1.5, -0.9, -0.45, 0.45, 0.9, 1.5].map((f) => (
              <path
                key={f}
                d={seg.map((p, j) => `${j === 0 ? "M" : "L"}${x(p.i)},${y(p.v) + f * half}`).join(" ")}
                fill="none"
                stroke={colour}
                strokeOpacity={0.12}
              />
            ))}
            <path d={d} fill="none" stroke={colour} strokeOpacity={0.3} strokeWidth={8} />
            <path d={d} fill="none" stroke={colour} strokeWidth={2.5} />
            <path
              d={d}
              fill="none"
              stroke="white"
              strokeOpacity={0.5}
              strokeWidth={1}
              strokeDasharray="6 14"
              className="collective-flow"
            />
          </g>
        );
      })}
      {last && (
        <g>
          <circle cx={x(last.i)} cy={y(last.v)} r={10} fill={colour} fillOpacity={0.25} />
          <circle cx={x(last.i)} cy={y(last.v)} r={4} fill={colour} />
        </g>
      )}
      <text x={72} y={lane - half - 8} fontSize={13} fill={colour}>
        {group.name} · {group.trail.validBinCount}/30 bins
      </text>
    </g>
  );
}

export function CollectiveView({ model, error }: { model: PresenterModel; error: string | null }) {
  const s = usePresenterSettings();
  const visible = useContext(PresenterVisibleContext);
  const now = useSecondClock(visible);
  const [mode, setMode] = useState<EmphasisMode>("collective");
  const [focus, setFocus] = useState<number | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [about, setAbout] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const nodes = useRef<(HTMLButtonElement | null)[]>([]);

  const minimumCoverage = s.hrvResearchConfig.minimumCoveragePct;
  const groups = useMemo(
    () => groupsOf(model.devices, s.deviceGroupAssignments, now),
    [model.devices, s.deviceGroupAssignments, now],
  );
  const participants = useMemo(() => participantsOf(groups, now, minimumCoverage), [groups, now, minimumCoverage]);
  const summary = useMemo(() => summaryOf(groups, participants), [groups, participants]);
  const focusedGroup = groups.find((g) => g.id === focus) ?? null;
  const chosen = participants.find((p) => p.deviceId === selected) ?? null;

  useEffect(() => {
    if (focus !== null && !focusedGroup) setFocus(null);
    if (selected !== null && !chosen) setSelected(null);
  }, [focus, focusedGroup, selected, chosen]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setSelected(null);
      setFocus(null);
      setAbout(false);
    };
    window.addEventListener("keydown", onKey);
    const onFullscreen = () => setFullscreen(document.fullscreenElement === root.current && root.current !== null);
    document.addEventListener("fullscreenchange", onFullscreen);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("fullscreenchange", onFullscreen);
    };
  }, []);

  const rails = groups.slice(0, 2);
  if (focusedGroup && !rails.includes(focusedGroup)) {
    if (rails.length < 2) rails.push(focusedGroup);
    else rails[1] = focusedGroup;
  }
  const lanes = laneYs(groups.length);
  const earliest = model.devices.length ? Math.min(...model.devices.map((d) => d.firstSeenMs)) : null;
  const toggleFocus = (id: number) => {
    setSelected(null);
    setFocus((f) => (f === id ? null : id));
  };
  const select = (p: Participant) => {
    setSelected((cur) => (cur === p.deviceId ? null : p.deviceId));
    setFocus(p.groupId);
  };
  const moveFocus = (from: number, step: number) => {
    const n = participants.length;
    if (n === 0) return;
    nodes.current[(from + step + n) % n]?.focus();
  };
  const notice = error
    ? error
    : participants.length === 0
      ? null
      : summary.attentionCount > 0
        ? `Quality notice · ${plural(summary.attentionCount, "participant")} need attention; group summaries use the remaining contributing data.`
        : summary.liveCount > 0 && summary.readyCount === 0
          ? "HRV warm-up · Heart rate is live; RMSSD and shared response remain unavailable until enough accepted intervals arrive."
          : null;
  const small = participants.length >= 18;
  const faint = summary.liveCount < 2;

  return (
    <div
      ref={root}
      className={`collective-view relative flex h-screen w-screen flex-col gap-2 overflow-hidden bg-background p-3 text-foreground collective-mode-${mode}`}
      data-testid="collective-view"
    >
      <img
        src="assets/collective-pulse-background.webp"
        alt=""
        aria-hidden
        className="pointer-events-none absolute inset-0 h-full w-full object-cover opacity-[0.08] mix-blend-screen"
      />
      <div className="relative flex flex-wrap items-center gap-3">
        <h1 className="text-2xl font-bold">Collective Pulse</h1>
        <div role="radiogroup" aria-label="Presenter emphasis" className="flex rounded-full border border-border p-0.5">
          {(Object.keys(MODE_LABELS) as EmphasisMode[]).map((m) => (
            <button
              key={m}
              type="button"
              role="radio"
              aria-checked={mode === m}
              className={`rounded-full px-3 py-0.5 text-sm ${mode === m ? "bg-primary text-primary-foreground" : ""}`}
              onClick={() => setMode(m)}
            >
              {MODE_LABELS[m]}
            </button>
          ))}
        </div>
        <div className="flex items-center gap-3 text-sm" data-testid="session-figures">
          <span className="flex items-center gap-1">
            <span aria-hidden className={`h-2 w-2 rounded-full bg-emerald-400 ${faint ? "" : "collective-heart"}`} />
            {sessionFigure(summary)}
          </span>
          <span data-testid="elapsed">{formatElapsed(earliest === null ? null : now - earliest)}</span>
          <span>
            {summary.liveCount} / {summary.totalCount} live
          </span>
          <span>{summary.readyCount} HRV ready</span>
          <span>{Math.round(summary.meanCoveragePct)}% NN coverage</span>
        </div>
        <button
          type="button"
          className="ml-auto rounded-full border border-border px-3 py-0.5 text-sm"
          onClick={() => {
            if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
            else void root.current?.requestFullscreen?.().catch(() => undefined);
          }}
        >
          {fullscreen ? "Exit full screen" : "Enter full screen"}
        </button>
      </div>
      {notice && (
        <div
          role="status"
          className="relative rounded-xl border border-amber-400/60 bg-amber-500/10 px-3 py-1 text-sm"
          data-testid="collective-notice"
        >
          {notice}
        </div>
      )}
      <div className="relative flex min-h-0 flex-1 gap-3">
        {rails[0] && (
          <Rail
            group={rails[0]}
            focused={focus === rails[0].id}
            dimmed={focus !== null && focus !== rails[0].id}
            onFocus={() => toggleFocus(rails[0].id)}
          />
        )}
        <div className="relative flex min-w-0 flex-1 flex-col">
          {participants.length >= 2 && (
            <div className={mode === "collective" ? "text-center" : "text-center text-sm"} data-testid="readout">
              <div className="text-xs text-muted-foreground">Live collective median</div>
              <div className={mode === "collective" ? "text-4xl font-bold" : "text-2xl font-bold"}>
                {dashOr(summary.medianHeartRateBpm)} <span className="text-base">BPM</span>
              </div>
              <div className="text-xs text-muted-foreground">
                {dashOr(summary.minHeartRateBpm)}–{dashOr(summary.maxHeartRateBpm)} BPM across {summary.liveCount} live
                participants · {formatDelta(summary.deltaBpm)} BPM over the recent window
              </div>
            </div>
          )}
          <div className="relative min-h-0 flex-1">
            <svg
              viewBox="0 0 1000 640"
              className={`absolute inset-0 h-full w-full ${faint ? "opacity-60" : ""}`}
              role="img"
              aria-label="Collective field"
            >
              {Array.from({ length: 11 }, (_, i) => (
                <line
                  key={`v${i}`}
                  x1={i * 100}
                  x2={i * 100}
                  y1={0}
                  y2={640}
                  stroke="currentColor"
                  strokeOpacity={0.04}
                />
              ))}
              {Array.from({ length: 7 }, (_, i) => (
                <line
                  key={`h${i}`}
                  x1={0}
                  x2={1000}
                  y1={i * 100}
                  y2={i * 100}
                  stroke="currentColor"
                  strokeOpacity={0.04}
                />
              ))}
              {groups.map((g, i) => (
                <line
                  key={g.id}
                  x1={40}
                  x2={960}
                  y1={lanes[i]}
                  y2={lanes[i]}
                  stroke={colourOf(g.colorIndex)}
                  strokeOpacity={0.3}
                  strokeDasharray="2 6"
                />
              ))}
              {participants.map((p) => {
                const gi = groups.findIndex((g) => g.id === p.groupId);
                return (
                  <line
                    key={`l${p.deviceId}`}
                    x1={p.xPct * 10}
                    y1={p.yPct * 6.4}
                    x2={p.xPct * 10}
                    y2={lanes[gi]}
                    stroke={colourOf(groups[gi].colorIndex)}
                    strokeOpacity={focus !== null && focus !== p.groupId ? 0.025 : 0.05 + p.coveragePct / 900}
                  />
                );
              })}
              {groups.some((g) => g.trail.validBinCount >= 2) &&
                groups.map((g, i) => (
                  <Trajectory key={g.id} group={g} lane={lanes[i]} dimmed={focus !== null && focus !== g.id} />
                ))}
              <line x1={72} x2={928} y1={558} y2={558} stroke="currentColor" strokeOpacity={0.3} />
              <text x={72} y={578} fontSize={12} fill="currentColor">
                {"\u221260s"}
              </text>
              <text x={500} y={578} fontSize={12} textAnchor="middle" fill="currentColor">
                {"\u221230s"}
              </text>
              <text x={928} y={578} fontSize={12} textAnchor="end" fill="currentColor">
                Now
              </text>
              <text x={500} y={604} fontSize={11} textAnchor="middle" fill="currentColor" fillOpacity={0.6}>
                Per-device bins → robust group median · envelope = HR IQR · clarity = NN coverage
              </text>
              {mode === "quality" && (
                <text x={980} y={24} fontSize={13} textAnchor="end" fill="currentColor">
                  Quality emphasis
                </text>
              )}
            </svg>
            {participants.map((p, index) => {
              const gi = groups.findIndex((g) => g.id === p.groupId);
              const colour = colourOf(groups[gi].colorIndex);
              const pulsing = p.pulseDurationSeconds !== null;
              const style = {
                left: `${p.xPct}%`,
                top: `${p.yPct}%`,
                "--beat-duration": pulsing ? `${p.pulseDurationSeconds}s` : undefined,
                "--beat-delay": pulsing ? `${p.pulseDelaySeconds}s` : undefined,
                color: colour,
              } as React.CSSProperties;
              const dimmed = focus !== null && focus !== p.groupId;
              return (
                <button
                  key={p.deviceId}
                  ref={(el) => {
                    nodes.current[index] = el;
                  }}
                  type="button"
                  className={`collective-participant collective-node collective-node--${p.state} absolute -translate-x-1/2 -translate-y-1/2 ${selected === p.deviceId ? "collective-node--selected" : ""} ${dimmed ? "opacity-30" : ""} ${small ? "collective-node--small" : ""}`}
                  style={style}
                  data-device-id={p.deviceId}
                  data-state={p.state}
                  aria-label={`${p.alias}, ${STATE_WORDS[p.state]}`}
                  onClick={() => select(p)}
                  onKeyDown={(e) => {
                    if (e.key === "ArrowRight" || e.key === "ArrowDown") {
                      e.preventDefault();
                      moveFocus(index, 1);
                    } else if (e.key === "ArrowLeft" || e.key === "ArrowUp") {
                      e.preventDefault();
                      moveFocus(index, -1);
                    }
                  }}
                >
                  {pulsing && <span aria-hidden className="collective-halo" />}
                  <span aria-hidden className="collective-core" />
                  <span className={`collective-label ${p.alignLeft ? "collective-label--left" : ""}`}>
                    <span className="font-semibold">{p.alias}</span>
                    <span>{p.heartRateBpm !== null ? `${Math.round(p.heartRateBpm)} BPM` : "No live HR"}</span>
                    <span>{p.rmssdMs !== null ? `${Math.round(p.rmssdMs)} ms RMSSD` : p.stateDetail}</span>
                    {(mode === "quality" || p.coveragePct < 70) && <span>{Math.round(p.coveragePct)}% NN</span>}
                  </span>
                </button>
              );
            })}
          </div>
          {summary.collectiveSignal ? (
            <section
              className="relative rounded-xl border border-border p-2 text-xs"
              aria-label="What changed in the last minute"
            >
              <div className="flex justify-between">
                <span className="font-semibold">What changed in the last minute</span>
                <span className="text-muted-foreground">
                  Calculated from per-device bins and group medians · −60s → now
                </span>
              </div>
              <div className="mt-1 flex gap-4">
                {rails.map((g) => (
                  <div key={g.id}>
                    <div className="font-semibold">{g.name}</div>
                    {mode === "quality" ? (
                      <div>
                        {Math.round(g.meanHrvCoveragePct ?? 0)}% coverage · {g.hrvReadyCount} of {g.memberCount} HRV
                        ready
                      </div>
                    ) : mode === "collective" ? (
                      <div>
                        {g.trail.deltaBpm === null
                          ? "collecting"
                          : g.trail.direction === "steady"
                            ? "steady"
                            : `${g.trail.direction} gently`}
                      </div>
                    ) : (
                      <div>{formatDelta(g.trail.deltaBpm)} BPM</div>
                    )}
                    <div className="text-muted-foreground">
                      {formatDelta(g.trail.deltaBpm)} BPM · median {dashOr(g.medianHeartRateBpm)} · IQR{" "}
                      {dashOr(g.heartRateIqrBpm)}
                    </div>
                  </div>
                ))}
                <div>
                  {mode === "quality" ? (
                    <>
                      <div className="font-semibold">Contribution status</div>
                      <div>
                        {summary.counts.warming} warming · {summary.counts.low} low coverage
                      </div>
                      <div>
                        {summary.counts.stale} stale · {summary.counts.offline} offline
                      </div>
                    </>
                  ) : (
                    <>
                      <div className="font-semibold">Shared response</div>
                      <div>
                        {summary.sharedResponseScore === null
                          ? "Not available yet"
                          : `Median similarity ${(summary.sharedResponseScore / 100).toFixed(2)}`}
                      </div>
                      <div className="text-muted-foreground">
                        Exploratory trajectory shape · not interpersonal synchrony
                      </div>
                    </>
                  )}
                </div>
              </div>
            </section>
          ) : (
            <section
              className="relative rounded-xl border border-border p-3 text-center text-sm"
              data-testid="waiting-panel"
            >
              <div className="font-semibold">
                {participants.length === 0
                  ? "No participants connected"
                  : `${plural(summary.liveCount, "participant")} live`}
              </div>
              <div>{participants.length === 0 ? "Waiting for the first pulse" : "Building the collective signal"}</div>
              <div className="text-xs text-muted-foreground">
                {participants.length === 0
                  ? "Start acquisition or use mock mode. Gateway Fleet team assignments appear automatically."
                  : "Heart rate can appear before overlapping group trajectories. The 60-second field will emerge from real accepted summaries."}
              </div>
              <div className="text-xs text-muted-foreground">Check acquisition and Gateway Fleet assignments</div>
            </section>
          )}
        </div>
        {rails[1] && (
          <Rail
            group={rails[1]}
            focused={focus === rails[1].id}
            dimmed={focus !== null && focus !== rails[1].id}
            onFocus={() => toggleFocus(rails[1].id)}
          />
        )}
      </div>
      {chosen && (
        <aside
          className="absolute right-6 top-20 z-10 w-64 rounded-2xl border border-border bg-card p-3 shadow-lg"
          aria-label="Participant inspector"
          data-testid="inspector"
        >
          <div className="flex items-start justify-between">
            <div className="text-xs text-muted-foreground">
              {chosen.groupName} · {STATE_WORDS[chosen.state]}
            </div>
            <button type="button" aria-label="Close" onClick={() => setSelected(null)}>
              ×
            </button>
          </div>
          <div className="text-lg font-semibold">{chosen.alias}</div>
          <Figure label="Heart rate" value={dashOr(chosen.heartRateBpm)} unit="BPM" />
          {chosen.rmssdMs !== null ? (
            <Figure label="RMSSD" value={dashOr(chosen.rmssdMs)} unit="ms" />
          ) : (
            <Figure label="RMSSD" value="Warming" unit="" />
          )}
          <Figure label="NN coverage" value={dashOr(chosen.coveragePct)} unit="%" />
          <Figure
            label="Autonomic load"
            value={dashOr(chosen.autonomicLoad)}
            unit={chosen.autonomicLoad === null ? "" : "Exploratory"}
          />
        </aside>
      )}
      <footer className="relative flex flex-wrap items-center gap-3 text-xs">
        <div className="flex gap-2" aria-label="State legend">
          {(["live", "warming", "stale", "offline", "low"] as const).map((k) => (
            <span key={k} className={`collective-legend collective-node--${k}`}>
              {STATE_WORDS[k]}
            </span>
          ))}
        </div>
        <button type="button" className="rounded-full border border-border px-3 py-0.5" onClick={() => setAbout(true)}>
          Shared response describes similarity in recent heart-rate trajectories{" "}
          <span className="text-muted-foreground">Exploratory, non-diagnostic</span>
        </button>
        <div className="ml-auto flex gap-1">
          {groups.map((g) => (
            <button
              key={g.id}
              type="button"
              className="rounded-full border border-border px-2"
              style={{ color: colourOf(g.colorIndex) }}
              aria-pressed={focus === g.id}
              onClick={() => toggleFocus(g.id)}
            >
              {g.name} · {g.liveCount}/{g.memberCount}
            </button>
          ))}
        </div>
      </footer>
      {about && (
        <div
          role="dialog"
          aria-label="About shared response"
          className="absolute bottom-16 left-1/2 z-20 w-[32rem] -translate-x-1/2 rounded-2xl border border-border bg-card p-4 text-sm shadow-lg"
        >
          <h2 className="font-semibold">About shared response</h2>
          <p className="mt-1">
            Shared response describes similarity in recent heart-rate trajectories. It does not establish interpersonal
            synchrony, causality, cohesion, emotion, health, or a clinical conclusion.
          </p>
          <button type="button" className="mt-2 rounded-full border border-border px-3" onClick={() => setAbout(false)}>
            Close
          </button>
        </div>
      )}
    </div>
  );
}
