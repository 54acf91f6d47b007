// "/participants": the live board of participants by stage, with drag and drop, the advance
// buttons, the move bar, the not-seen list and the narrow tab view.
import { memo, startTransition, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { StoreApi } from "zustand/vanilla";
import {
  DndContext,
  PointerSensor,
  pointerWithin,
  rectIntersection,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
} from "@dnd-kit/core";
import { toast } from "sonner";
import { Badge, Btn, Card as Panel } from "./controls";
import { useCoordinator, useCoordStore } from "./context";
import {
  advance,
  advanceName,
  batteryWidth,
  cardId,
  cardsOf,
  filterCards,
  lastSeenAge,
  livenessOf,
  moveParticipant,
  notSeen,
  participantCount,
  placeCards,
  questionnaireBadge,
  shortAge,
  signalLevel,
  type Card,
  type Liveness,
  type MoveContext,
  type QuickFilter,
} from "./board-model";
import { STAGE_INFO, STAGES, type Stage } from "./stages";
import { isGap, useWindow } from "../ui/windowed";
import { newUuid } from "./uuid";
import type { LiveState } from "./stores";

function errorToast(text: string) {
  toast.error(text, {
    description: (
      <span>
        Moved by <span style={{ color: "var(--c-error)" }}>Server</span>
      </span>
    ),
    action: { label: "Refresh", onClick: () => window.location.reload() },
    cancel: { label: "Dismiss", onClick: () => toast.dismiss() },
  });
}

function useMoveContext(): MoveContext {
  const { stores, client } = useCoordinator();
  return useMemo(
    () => ({
      get: () => stores.board.getState(),
      set: (s) => stores.board.setState(s),
      client,
      now: () => Date.now(),
      uuid: () => newUuid(),
      toast: { error: errorToast, warning: (t) => toast.warning(t) },
    }),
    [stores, client],
  );
}

// A store's state as the board draws it: each change is taken in a transition, so that a
// snapshot, which changes the device table, the board and the clock in one task, is drawn in one
// render that React slices between frames, not in an urgent render with the new clock over the
// old devices followed by a deferred one with the new devices. `select` is a module function.
function useTransitionState<S, T>(store: StoreApi<S>, select: (s: S) => T): T {
  const [value, setValue] = useState(() => select(store.getState()));
  useEffect(() => {
    const take = () => {
      const next = select(store.getState());
      startTransition(() => setValue(next));
    };
    // What changed between the first drawing and this subscription.
    take();
    return store.subscribe(take);
  }, [store, select]);
  return value;
}

const wholeState = <S,>(s: S) => s;
// The board's clock moves with the age ticker (every second while visible), so cards whose data
// did not change need not draw again in between. A snapshot newer than the last tick moves the
// clock too, so fresh devices never read as seen in the future.
const clockOf = (s: LiveState) => Math.max(s.tickAt, s.lastEventAt);

const LIVENESS_COLOUR = {
  online: "var(--status-online)",
  stale: "var(--status-stale)",
  offline: "var(--status-offline)",
};

function SignalBars({ rssi }: { rssi: number | null }) {
  const level = signalLevel(rssi);
  const colour = level <= 1 ? "var(--c-warn)" : level === 2 ? "var(--c-accent)" : "var(--c-ok)";
  return (
    <span style={{ display: "inline-flex", alignItems: "flex-end", gap: 1 }}>
      {[1, 2, 3, 4].map((i) => (
        <span key={i} style={{ width: 3, height: 3 + i * 2, background: i <= level ? colour : "var(--c-border)" }} />
      ))}
      <span style={{ fontSize: 11, marginLeft: 3 }}>{rssi === null ? "—" : `${rssi}dBm`}</span>
    </span>
  );
}

interface CardProps {
  card: Card;
  // What the card shows of its last-seen time, read on the board's clock.
  liveness: Liveness;
  age: string;
  selected: boolean;
  dimmed: boolean;
  onSelect: (id: number) => void;
  ctx: MoveContext;
  dropTarget: boolean;
}

// A card draws again only when something it shows changed: its last-seen time moves with nearly
// every snapshot, but the card shows it only as its liveness and its age text.
function sameCardProps(a: CardProps, b: CardProps): boolean {
  if (
    a.liveness !== b.liveness ||
    a.age !== b.age ||
    a.selected !== b.selected ||
    a.dimmed !== b.dimmed ||
    a.onSelect !== b.onSelect ||
    a.ctx !== b.ctx ||
    a.dropTarget !== b.dropTarget
  )
    return false;
  const x = a.card as unknown as Record<string, unknown>;
  const y = b.card as unknown as Record<string, unknown>;
  for (const key in x) if (key !== "lastSeen" && x[key] !== y[key]) return false;
  return true;
}

// The parts of a card no snapshot changes, made once: React passes over an element it drew last
// time without comparing its props.
const FIRMWARE = (
  <span className="coord-badge" data-tone="error" aria-label="Firmware —, Unknown">
    fw —
  </span>
);
const DIVIDER = (
  <div aria-hidden="true" style={{ height: 0, borderTop: "1px solid var(--c-border-strong)", margin: "6px 0" }} />
);
const RECORDING = (
  <span style={{ color: "var(--rec)", display: "inline-flex", alignItems: "center", gap: 4 }}>
    <span className="coord-dot coord-pulse" style={{ background: "var(--rec)" }} />
    REC
  </span>
);
const IDLE = <span className="coord-muted">idle</span>;

const ParticipantCard = memo(function ParticipantCard({
  card,
  liveness,
  age,
  selected,
  dimmed,
  onSelect,
  ctx,
  dropTarget,
}: CardProps) {
  const { attributes, listeners, setNodeRef, isDragging } = useDraggable({
    id: `card-${card.deviceId}`,
    data: { deviceId: card.deviceId },
  });
  // In a column the column under the pointer is the target; only the unassigned row's cards are
  // targets of their own (they stand in no column).
  const { setNodeRef: setDropNode } = useDroppable({
    id: `oncard-${card.deviceId}`,
    data: { deviceId: card.deviceId },
    disabled: !dropTarget,
  });
  // One ref function for the card's life: a new one on each drawing would make React detach and
  // attach the node to both hooks on every snapshot.
  const setNode = useCallback(
    (node: HTMLElement | null) => {
      setNodeRef(node);
      setDropNode(node);
    },
    [setNodeRef, setDropNode],
  );
  const { operator } = useCoordinator();
  const { deviceId, stage, wearerName, hasConfirmedMain, hasPending, pendingTo, questionnaireStatus } = card;
  const word = liveness === "offline" ? "Offline" : liveness === "stale" ? "Stale" : card.recording ? "REC" : "Online";
  const held = card.operatorId !== null && card.operatorId !== operator.operatorId;
  const opacity = isDragging ? 0.4 : hasPending ? 0.92 : dimmed && !selected ? 0.55 : 1;
  // The stream changes a card's heart rate, signal and battery several times a second; its title
  // and its advance button change seldom, so they are drawn again only when what they show does.
  const title = useMemo(() => {
    const badge = questionnaireStatus ? questionnaireBadge(questionnaireStatus) : null;
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
        {hasConfirmedMain ? <span className="coord-dot" style={{ background: "var(--phase-presentation)" }} /> : null}
        <strong>{wearerName || "Preparation"}</strong>
        {badge ? (
          <Badge tone={badge.tone} title={badge.title}>
            {badge.text}
          </Badge>
        ) : null}
        {hasPending ? (
          <span style={{ marginLeft: "auto" }}>
            <Badge tone="accent" label="Move in progress">
              → {pendingTo ? STAGE_INFO[pendingTo].pendingLabel : "moving…"}
            </Badge>
          </span>
        ) : null}
      </div>
    );
  }, [hasConfirmedMain, wearerName, questionnaireStatus, hasPending, pendingTo]);
  const button = useMemo(() => {
    const name = advanceName(stage, deviceId);
    return name ? (
      <span style={{ marginLeft: "auto" }}>
        <Btn
          size="sm"
          aria-label={name}
          disabled={hasPending}
          onPointerDown={(e) => e.stopPropagation()}
          onKeyDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            void advance(ctx, deviceId);
          }}
        >
          <span aria-hidden="true">{stage === "active" ? "✓" : stage === "cooldown" ? "→" : "▶"}</span>
        </Btn>
      </span>
    ) : null;
  }, [stage, deviceId, hasPending, ctx]);
  return (
    <div
      ref={setNode}
      className="coord-pcard"
      data-device-id={deviceId}
      data-selected={selected}
      style={{ opacity, borderLeft: held ? `${selected ? 6 : 3}px solid var(--c-warn)` : undefined }}
      {...attributes}
      {...listeners}
      role="button"
      tabIndex={0}
      aria-label={`${wearerName || "Preparation"} ${cardId(deviceId)}`}
      onClick={() => onSelect(deviceId)}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onSelect(deviceId);
        }
      }}
    >
      {title}
      <div style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12, marginTop: 4 }}>
        <span className="coord-dot" style={{ background: LIVENESS_COLOUR[liveness] }} />
        <span>{cardId(deviceId)}</span>
        <SignalBars rssi={card.rssiDbm} />
        <span style={{ marginLeft: "auto" }}>{word}</span>
      </div>
      {/* Wraps in narrow columns rather than cutting off the battery meter. */}
      <div
        style={{
          display: "flex",
          flexWrap: "wrap",
          alignItems: "center",
          gap: 8,
          rowGap: 4,
          fontSize: 12,
          marginTop: 4,
        }}
      >
        <span className="coord-badge">{`${card.hrBpm === null ? "—" : Math.round(card.hrBpm)} bpm`}</span>
        {card.recording ? RECORDING : IDLE}
        <span style={{ marginLeft: "auto", display: "inline-flex", alignItems: "center", gap: 6 }}>
          {FIRMWARE}
          <span
            style={{ width: 32, height: 8, background: "var(--c-border)", borderRadius: 2, display: "inline-block" }}
          >
            <span
              style={{
                display: "block",
                height: 8,
                borderRadius: 2,
                width: `${batteryWidth(card.battery) * 100}%`,
                background: (card.battery ?? 0) < 20 ? "var(--c-warn)" : "var(--c-ok)",
              }}
            />
          </span>
          <span>{`${card.battery ?? 0}%`}</span>
        </span>
      </div>
      {DIVIDER}
      <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12 }}>
        <span className="coord-dot" style={{ background: LIVENESS_COLOUR[liveness] }} />
        <span className="coord-muted">{age}</span>
        {button}
      </div>
    </div>
  );
}, sameCardProps);

function Column({
  stage,
  cards,
  children,
  dragging,
}: {
  stage: Stage;
  cards: Card[];
  children: React.ReactNode;
  dragging: boolean;
}) {
  const { setNodeRef, isOver } = useDroppable({ id: `col-${stage}`, data: { stage } });
  const info = STAGE_INFO[stage];
  return (
    <section
      ref={setNodeRef}
      className="coord-card coord-column"
      data-hover={isOver}
      style={{ ["--col" as string]: info.colour }}
      aria-label={info.heading}
    >
      <header style={{ display: "flex", alignItems: "center", gap: 6 }}>
        <span className="coord-dot" style={{ background: info.colour }} />
        <h3 style={{ margin: 0, fontSize: 15 }}>{info.heading}</h3>
        <span style={{ marginLeft: "auto" }}>
          <Badge label={`${cards.length} participants`}>{cards.length}</Badge>
        </span>
      </header>
      {cards.length === 0 ? (
        <div
          style={{
            border: "1px dashed var(--c-border-strong)",
            borderRadius: 10,
            padding: 12,
            marginTop: 8,
            fontSize: 13,
          }}
          className="coord-muted"
        >
          {dragging || isOver ? (
            "Drop here"
          ) : (
            <>
              <div>No participants</div>
              <div>Drop a participant here or add via the New Participant tab.</div>
            </>
          )}
        </div>
      ) : (
        children
      )}
    </section>
  );
}

const BOARD_OVERSCAN_PX = 150;

// A column's cards, drawn only near the view once the column holds more than about a screenful
// (a card in a narrow column is some 180 px high): every drawn card is laid out and painted again
// on each snapshot, seen or not, so beyond the view the window draws no more than the next card
// or so. The selected card and the one being dragged stay drawn wherever they are.
function ColumnCards({
  cards,
  pinned,
  children,
}: {
  cards: Card[];
  pinned: readonly number[];
  children: (card: Card) => ReactNode;
}) {
  const ids = useMemo(() => cards.map((c) => c.deviceId), [cards]);
  const byId = useMemo(() => new Map(cards.map((c) => [c.deviceId, c])), [cards]);
  const shown = useWindow({
    keys: ids,
    keyAttr: "data-device-id",
    estimate: 120,
    overscan: BOARD_OVERSCAN_PX,
    pinned,
    minItems: 6,
  });
  return (
    <div ref={shown.ref}>
      {shown.pieces.map((piece) =>
        isGap(piece) ? (
          <div key={`gap-${piece.before}`} aria-hidden="true" style={{ height: piece.gap }} />
        ) : (
          children(byId.get(piece.key) as Card)
        ),
      )}
    </div>
  );
}

function MoveBar({ card, onClose, ctx }: { card: Card; onClose: () => void; ctx: MoveContext }) {
  const [target, setTarget] = useState<Stage>("active");
  const [sending, setSending] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("pointerdown", down, true);
    window.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      window.removeEventListener("keydown", key);
    };
  }, [onClose]);
  const confirm = async () => {
    if (sending) return;
    if (target !== card.stage) {
      setSending(true);
      await moveParticipant(ctx, card.deviceId, target, "advance");
      setSending(false);
    }
    onClose();
  };
  const heading = STAGE_INFO[target].heading;
  return (
    <div
      ref={ref}
      className="coord-movebar"
      role="region"
      aria-label="Confirm main phase"
      style={{ ["--dest" as string]: STAGE_INFO[target].colour }}
    >
      <span
        style={{
          width: 32,
          height: 32,
          borderRadius: "50%",
          background: STAGE_INFO[card.stage].colour,
          color: "#fff",
          display: "inline-flex",
          alignItems: "center",
          justifyContent: "center",
          fontWeight: 700,
        }}
      >
        {(card.wearerName.trim()[0] ?? "U").toUpperCase()}
      </span>
      <div>
        <div style={{ fontWeight: 600 }}>{card.wearerName || "Unassigned"}</div>
        <div className="coord-muted" style={{ fontSize: 12 }}>
          {cardId(card.deviceId)}
        </div>
      </div>
      <label style={{ marginLeft: "auto", display: "flex", alignItems: "center", gap: 6 }}>
        Move to
        <select
          aria-label="Destination stage"
          value={target}
          onChange={(e) => setTarget(e.target.value as Stage)}
          className="coord-input"
          style={{ width: "auto" }}
        >
          {STAGES.map((s) => (
            <option key={s} value={s}>
              {STAGE_INFO[s].heading}
            </option>
          ))}
        </select>
      </label>
      <Btn
        variant="primary"
        style={{ background: STAGE_INFO[target].colour }}
        disabled={sending}
        onClick={() => void confirm()}
      >
        {sending ? "Moving…" : `Move to ${heading}`}
      </Btn>
      <Btn variant="ghost" aria-label="Close confirm bar" onClick={onClose}>
        ✕
      </Btn>
    </div>
  );
}

function NotSeenPill({ cards, now }: { cards: Card[]; now: number }) {
  const [open, setOpen] = useState(false);
  const list = notSeen(cards, now);
  if (list.length === 0) return null;
  return (
    <div style={{ position: "relative" }}>
      <Btn size="sm" onClick={() => setOpen((o) => !o)}>
        <span className="coord-dot coord-pulse" style={{ background: "var(--c-warn)" }} />
        Not seen in 15s · {list.length} {list.length === 1 ? "device" : "devices"}
      </Btn>
      {open ? (
        <ul
          className="coord-card"
          style={{ position: "absolute", zIndex: 30, listStyle: "none", margin: 0, marginTop: 4 }}
        >
          {list.map((l) => (
            <li key={l.deviceId}>{l.text}</li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

const TAB_KEYS = [...STAGES, "unassigned"] as const;
type TabKey = (typeof TAB_KEYS)[number];

function TabView({
  columns,
  unassigned,
  selected,
  now,
  onSelect,
}: {
  columns: Record<Stage, Card[]>;
  unassigned: Card[];
  selected: number | null;
  now: number;
  onSelect: (id: number) => void;
}) {
  const cardsOfTab = (t: TabKey) => (t === "unassigned" ? unassigned : columns[t]);
  const first = (): TabKey => {
    const holding = TAB_KEYS.find((t) => cardsOfTab(t).some((c) => c.deviceId === selected));
    if (holding) return holding;
    const stage = STAGES.find((s) => columns[s].length > 0);
    if (stage) return stage;
    return unassigned.length > 0 ? "unassigned" : "anticipation";
  };
  // Until the operator picks a tab, the one shown follows the cards as they arrive.
  const [picked, setTab] = useState<TabKey | null>(null);
  const tab = picked ?? first();
  const heading = tab === "unassigned" ? "Unassigned" : STAGE_INFO[tab].heading;
  const list = cardsOfTab(tab);
  return (
    <div>
      <div
        role="tablist"
        aria-label="Phase tabs"
        style={{ display: "flex", gap: 4, flexWrap: "wrap", borderRadius: 999 }}
      >
        {TAB_KEYS.map((t) => {
          const colour = t === "unassigned" ? STAGE_INFO.preparation.colour : STAGE_INFO[t].colour;
          return (
            <button
              key={t}
              role="tab"
              aria-selected={tab === t}
              className="coord-tab"
              style={tab === t ? { background: colour, color: "#fff" } : undefined}
              onClick={() => setTab(t)}
            >
              {t === "unassigned" ? "Unassigned" : STAGE_INFO[t].tab} {cardsOfTab(t).length}
            </button>
          );
        })}
      </div>
      <div role="tabpanel" style={{ marginTop: 8 }}>
        {list.length === 0 ? (
          <p className="coord-muted">No participants in {heading}</p>
        ) : (
          list.map((c) => (
            <div
              key={c.deviceId}
              data-device-id={c.deviceId}
              role="button"
              tabIndex={0}
              className="coord-card"
              style={{ display: "flex", gap: 8, alignItems: "center", padding: 8, marginTop: 4 }}
              onClick={() => onSelect(c.deviceId)}
            >
              <span className="coord-dot" style={{ background: LIVENESS_COLOUR[livenessOf(c.lastSeen, now)] }} />
              <span>{c.wearerName || "Preparation"}</span>
              {c.questionnaireStatus ? (
                <Badge tone={questionnaireBadge(c.questionnaireStatus).tone}>
                  {questionnaireBadge(c.questionnaireStatus).text}
                </Badge>
              ) : null}
              <span>{cardId(c.deviceId)}</span>
              <span style={{ marginLeft: "auto" }}>{c.recording ? "REC" : shortAge(c.lastSeen, now)}</span>
              {c.hrBpm !== null ? <span>{Math.round(c.hrBpm)} bpm</span> : null}
            </div>
          ))
        )}
      </div>
    </div>
  );
}

function useWide(): boolean {
  const [wide, setWide] = useState(() => window.innerWidth >= 768);
  useEffect(() => {
    const on = () => setWide(window.innerWidth >= 768);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return wide;
}

// The column under the pointer, else the one the dragged card overlaps most.
// One object for the page's life: new sensor options would make new activators, and with them a
// new context for every draggable card, so every card would draw on every snapshot.
const POINTER = { activationConstraint: { distance: 6 } };

const collision: CollisionDetection = (args) => {
  const within = pointerWithin(args);
  return within.length > 0 ? within : rectIntersection(args);
};

export function Board() {
  const { operator, stores } = useCoordinator();
  const board = useTransitionState(stores.board, wholeState);
  const table = useTransitionState(stores.devices, wholeState);
  const now = useTransitionState(stores.live, clockOf);
  const devices = table.byId;
  const hydratedAt = table.hydratedAt;
  const status = useCoordStore(
    (s) => s.live,
    (s) => s.status,
  );
  const age = useCoordStore(
    (s) => s.live,
    (s) => s.lastEventAge,
  );
  const ctx = useMoveContext();
  const wide = useWide();
  const [filter, setFilter] = useState<QuickFilter>("all");
  const [selected, setSelected] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const [dragged, setDragged] = useState<number | null>(null);
  const pinned = useMemo(() => [selected, dragged].filter((id): id is number => id !== null), [selected, dragged]);
  const sensors = useSensors(useSensor(PointerSensor, POINTER));
  const all = useMemo(() => cardsOf(board, devices), [board, devices]);
  const cards = filterCards(all, filter, operator.operatorId, now);
  const { columns, unassigned } = placeCards(cards);
  const selectedCard = all.find((c) => c.deviceId === selected) ?? null;
  const onSelect = useCallback((id: number) => setSelected(id), []);
  const close = useCallback(() => setSelected(null), []);

  const onDragEnd = (e: DragEndEvent) => {
    setDragging(false);
    setDragged(null);
    const device = e.active.data.current?.deviceId as number | undefined;
    if (device === undefined || !e.over) return;
    const over = e.over.data.current as { stage?: Stage; deviceId?: number } | undefined;
    if (over?.deviceId === device) return;
    let target: Stage | undefined = over?.stage;
    if (over?.deviceId !== undefined) target = ctx.get().entries.get(over.deviceId)?.stage;
    if (!target) return;
    void moveParticipant(ctx, device, target, "move");
  };

  const seconds = Math.floor(age / 1000);
  const connected = status === "connected";
  const counts = [
    ...STAGES.map((s) => [STAGE_INFO[s].colour, columns[s].length] as const),
    [STAGE_INFO.preparation.colour, unassigned.length] as const,
  ];

  return (
    <div>
      {seconds > 30 ? (
        <div
          role="alert"
          className="coord-card"
          style={{ borderColor: "var(--c-warn)", marginBottom: 12, display: "flex", alignItems: "center", gap: 12 }}
        >
          <span>Live updates paused — no events received for {seconds}s.</span>
          <Btn size="sm" onClick={() => window.location.reload()}>
            Check connection
          </Btn>
        </div>
      ) : null}
      <Panel label="Session header" className="">
        <div style={{ display: "flex", alignItems: "center", gap: 16, flexWrap: "wrap" }}>
          <span
            className={`coord-dot ${connected ? "coord-pulse" : ""}`}
            style={{ background: connected ? "var(--status-online)" : "var(--status-offline)" }}
          />
          <div>
            <div style={{ fontWeight: 700 }}>Live Operations</div>
            <div className="coord-muted" style={{ fontSize: 12 }}>
              {connected ? "Live · gateway connected" : "Reconnecting…"}
            </div>
          </div>
          <span data-testid="board-counts">
            {devices.size} devices · {participantCount(board)} participants
          </span>
          <span style={{ display: "inline-flex", gap: 8 }}>
            {counts.map(([colour, n], i) => (
              <span key={i} style={{ display: "inline-flex", alignItems: "center", gap: 3, fontSize: 12 }}>
                <span className="coord-dot" style={{ background: colour }} />
                {n}
              </span>
            ))}
          </span>
          <NotSeenPill cards={cards} now={now} />
          <div role="group" aria-label="Quick filters" style={{ marginLeft: "auto", display: "flex", gap: 4 }}>
            {(["all", "mine", "stale"] as const).map((f) => (
              <Btn
                key={f}
                size="sm"
                variant={filter === f ? "primary" : "secondary"}
                aria-pressed={filter === f}
                onClick={() => setFilter(f)}
              >
                {f === "all" ? "All" : f === "mine" ? "Mine" : "Stale"}
              </Btn>
            ))}
          </div>
        </div>
      </Panel>
      <div style={{ marginTop: 16 }}>
        {board.entries.size === 0 && hydratedAt === 0 ? (
          <div className="coord-board-grid" aria-busy="true">
            {STAGES.map((s) => (
              <div key={s} className="coord-card coord-blink" style={{ height: 160 }} />
            ))}
          </div>
        ) : wide ? (
          <DndContext
            sensors={sensors}
            collisionDetection={collision}
            onDragStart={(e) => {
              setDragging(true);
              setDragged((e.active.data.current?.deviceId as number | undefined) ?? null);
            }}
            onDragCancel={() => {
              setDragging(false);
              setDragged(null);
            }}
            onDragEnd={onDragEnd}
          >
            <div className="coord-board-grid">
              {STAGES.map((s) => (
                <Column key={s} stage={s} cards={columns[s]} dragging={dragging}>
                  <ColumnCards cards={columns[s]} pinned={pinned}>
                    {(c) => (
                      <ParticipantCard
                        key={c.deviceId}
                        card={c}
                        liveness={livenessOf(c.lastSeen, now)}
                        age={lastSeenAge(c.lastSeen, now)}
                        selected={selected === c.deviceId}
                        dimmed={dragging}
                        onSelect={onSelect}
                        ctx={ctx}
                        dropTarget={false}
                      />
                    )}
                  </ColumnCards>
                </Column>
              ))}
            </div>
            <section className="coord-card" style={{ marginTop: 16 }} aria-label="Unassigned">
              <h3 style={{ marginTop: 0, fontSize: 15 }}>
                Unassigned <Badge>{unassigned.length}</Badge>
              </h3>
              {unassigned.length === 0 ? (
                <p className="coord-muted">No unassigned devices</p>
              ) : (
                <div className="coord-unassigned-row">
                  {unassigned.map((c) => (
                    <ParticipantCard
                      key={c.deviceId}
                      card={c}
                      liveness={livenessOf(c.lastSeen, now)}
                      age={lastSeenAge(c.lastSeen, now)}
                      selected={selected === c.deviceId}
                      dimmed={false}
                      onSelect={onSelect}
                      ctx={ctx}
                      dropTarget
                    />
                  ))}
                </div>
              )}
            </section>
          </DndContext>
        ) : (
          <TabView columns={columns} unassigned={unassigned} selected={selected} now={now} onSelect={onSelect} />
        )}
      </div>
      {selectedCard ? <MoveBar key={selectedCard.deviceId} card={selectedCard} onClose={close} ctx={ctx} /> : null}
    </div>
  );
}
