// One small chart of the per-stage averages of heart rate, R-R interval and motion.
import {
  CHART_HEIGHT,
  CHART_WIDTH,
  DEFAULT_STAGE_CAPTION,
  NO_STAGES_TEXT,
  PLOT_LEFT,
  PLOT_RIGHT,
  stageChartLayout,
  type StageSnapshot,
} from "./stage-chart";

export function StageAveragesChart({
  stages,
  caption = DEFAULT_STAGE_CAPTION,
}: {
  stages: StageSnapshot[];
  caption?: string;
}) {
  const layout = stageChartLayout(stages);
  return (
    <figure className="m-0">
      <div className="overflow-x-auto">
        <svg
          role="img"
          aria-label="Stage averages"
          viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`}
          className="w-full min-w-[620px]"
        >
          {stages.length === 0 ? (
            <text x={CHART_WIDTH / 2} y={CHART_HEIGHT / 2} textAnchor="middle" fontSize={14} fill="currentColor">
              {NO_STAGES_TEXT}
            </text>
          ) : (
            <>
              {layout.lanes.map((lane) => (
                <g key={lane.label} data-lane={lane.label}>
                  <rect
                    x={4}
                    y={lane.top}
                    width={CHART_WIDTH - 8}
                    height={lane.height}
                    rx={10}
                    fill="currentColor"
                    fillOpacity={0.05}
                  />
                  <text x={12} y={lane.top + 22} fontSize={12} fontWeight={600} fill="currentColor">
                    {lane.label}
                  </text>
                  <text x={12} y={lane.top + 38} fontSize={10} fill="currentColor" fillOpacity={0.7}>
                    {lane.rangeText}
                  </text>
                  <line
                    x1={PLOT_LEFT}
                    x2={PLOT_RIGHT}
                    y1={lane.bandBottom}
                    y2={lane.bandBottom}
                    stroke="currentColor"
                    strokeOpacity={0.2}
                  />
                  {lane.points.length >= 2 && (
                    <polyline
                      points={lane.points.map((p) => `${p.x},${p.y}`).join(" ")}
                      fill="none"
                      stroke={lane.colour}
                      strokeWidth={3}
                      strokeLinejoin="round"
                      strokeLinecap="round"
                    />
                  )}
                  {lane.points.map((p) => (
                    <circle key={p.x} cx={p.x} cy={p.y} r={4} fill={lane.colour}>
                      <title>{p.title}</title>
                    </circle>
                  ))}
                </g>
              ))}
              {layout.stages.map((s, i) => (
                <text key={i} x={s.x} y={CHART_HEIGHT - 20} textAnchor="middle" fontSize={11} fill="currentColor">
                  {s.text}
                </text>
              ))}
            </>
          )}
        </svg>
      </div>
      {caption !== "" && <figcaption className="mt-1 text-xs opacity-70">{caption}</figcaption>}
    </figure>
  );
}
