// "/new": pick a free device, assign a participant, start or stop its recording, open its intake
// questionnaire.
import { useState } from "react";
import { Link, useNavigate } from "react-router-dom";
import { Check } from "lucide-react";
import { Badge, Btn, Card } from "./controls";
import { useCoordinator, useCoordStore } from "./context";
import { optimisticAssign, restoreAssignment } from "./board-model";
import {
  assignBody,
  assignFailureText,
  availableDevices,
  batteryMeter,
  EMPTY_FORM,
  emptyListText,
  INITIAL_RECORDING,
  recordingCaption,
  recordingClick,
  recordingFailed,
  recordingLine,
  recordingSucceeded,
  shownCountText,
  validateForm,
  type AssignForm,
  type FormErrors,
} from "./new-participant";
import { QuestionnaireLauncher } from "./QuestionnaireRunner";
import type { CoordDevice } from "./schemas";
import { readRecording } from "../live/recording-state";

export function BatteryMeter({ level }: { level: number | null | undefined }) {
  const m = batteryMeter(level);
  const colour = { error: "var(--c-error)", warn: "var(--c-warn)", ok: "var(--c-ok)", muted: "var(--c-subtle)" }[
    m.tone
  ];
  const segments = level === null || level === undefined ? 1 : 5;
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 2 }}>
      {Array.from({ length: segments }, (_, i) => (
        <span
          key={i}
          style={{ width: 5, height: 10, borderRadius: 1, background: i < m.lit ? colour : "var(--c-border)" }}
        />
      ))}
      <span style={{ marginLeft: 4, fontSize: 12 }}>{m.text}</span>
    </span>
  );
}

function deviceTitle(d: CoordDevice) {
  return d.alias || `Device ${d.device_id}`;
}

function RecordingControl({ device }: { device: CoordDevice }) {
  const { client } = useCoordinator();
  const [state, setState] = useState(INITIAL_RECORDING);
  const acquiring = readRecording(device.recording_status).recording;
  const click = async () => {
    const first = recordingClick(state, acquiring, device.wearer?.study_id);
    setState(first.state);
    if (first.target === null) return;
    const target = first.target;
    try {
      if (!client) throw new Error("no client");
      const answer = await client.setRecording(device.device_id, target);
      setState((s) => recordingSucceeded(s, target, answer));
    } catch (error) {
      setState((s) => recordingFailed(s, error));
    }
  };
  const caption = recordingCaption(state, acquiring);
  const line = recordingLine(state, acquiring);
  const on = caption === "Stop recording";
  return (
    <div>
      <Btn variant={on ? "danger" : "primary"} onClick={() => void click()} disabled={state.loading}>
        {state.loading ? null : <span aria-hidden="true">{on ? "■" : "●"}</span>}
        {caption}
      </Btn>
      {line.tone !== "neutral" && line.text !== caption ? (
        <div data-testid="recording-line" style={{ fontSize: 13, marginTop: 6 }}>
          {line.text}
        </div>
      ) : null}
      {state.error ? (
        <div role="alert" className="coord-field-error">
          {state.error}
        </div>
      ) : null}
    </div>
  );
}

function Field({
  id,
  label,
  required,
  optional,
  error,
  children,
}: {
  id: string;
  label: string;
  required?: boolean;
  optional?: boolean;
  error?: string;
  children: React.ReactNode;
}) {
  return (
    <div style={{ marginBottom: 10 }}>
      <label className="coord-label" htmlFor={id}>
        {label}
        {required ? (
          <span aria-hidden="true" style={{ color: "var(--c-error)" }}>
            {" "}
            *
          </span>
        ) : null}
        {optional ? (
          <span aria-hidden="true" className="coord-muted">
            {" "}
            (optional)
          </span>
        ) : null}
      </label>
      {children}
      {error ? <div className="coord-field-error">{error}</div> : null}
    </div>
  );
}

function AssignFormCard({ device }: { device: CoordDevice }) {
  const { client, stores, operator } = useCoordinator();
  const navigate = useNavigate();
  const [form, setForm] = useState<AssignForm>(EMPTY_FORM);
  const [errors, setErrors] = useState<FormErrors>({});
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const set = (key: keyof AssignForm) => (e: React.ChangeEvent<HTMLInputElement>) =>
    setForm((f) => ({ ...f, [key]: e.target.value }));
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const found = validateForm(form);
    setErrors(found);
    if (Object.keys(found).length > 0 || sending) return;
    const id = device.device_id;
    const before = stores.board.getState().entries.get(id);
    stores.board.setState(
      optimisticAssign(
        stores.board.getState(),
        id,
        form.wearer_name,
        null,
        operator.operatorId === "" ? null : operator.operatorId,
      ),
    );
    setSending(true);
    setFailure(null);
    try {
      if (!client) throw new Error("Backend not ready");
      await client.assignWearer(id, assignBody(form));
      navigate(`/questionnaire/${id}/q0`);
    } catch (error) {
      // The refusal is shown and the board takes back what it showed.
      stores.board.setState(restoreAssignment(stores.board.getState(), id, before));
      setFailure(assignFailureText(error));
    } finally {
      setSending(false);
    }
  };
  return (
    <Card label="Assign participant">
      <h3 style={{ marginTop: 0 }}>Assign participant</h3>
      <form onSubmit={(e) => void submit(e)} noValidate>
        <Field id="f-name" label="Participant name" required error={errors.wearer_name}>
          <input
            id="f-name"
            aria-label="Participant name"
            className="coord-input"
            value={form.wearer_name}
            onChange={set("wearer_name")}
          />
        </Field>
        <Field id="f-ppid" label="PPID" required error={errors.study_id}>
          <input
            id="f-ppid"
            aria-label="PPID"
            className="coord-input"
            placeholder="e.g. PPID-0033"
            value={form.study_id}
            onChange={set("study_id")}
          />
        </Field>
        <Field id="f-comment" label="Comment" optional error={errors.comment}>
          <input
            id="f-comment"
            aria-label="Comment"
            className="coord-input"
            placeholder="e.g. baseline"
            value={form.comment}
            onChange={set("comment")}
          />
        </Field>
        <Field id="f-photo" label="Profile photo URL" optional error={errors.profile_image_data_url}>
          <input
            id="f-photo"
            aria-label="Profile photo URL"
            type="url"
            className="coord-input"
            value={form.profile_image_data_url}
            onChange={set("profile_image_data_url")}
          />
        </Field>
        <Field id="f-queue" label="Queue position" optional error={errors.queue_position}>
          <input
            id="f-queue"
            aria-label="Queue position"
            type="number"
            min={1}
            placeholder="1"
            className="coord-input"
            value={form.queue_position}
            onChange={set("queue_position")}
          />
        </Field>
        <Field id="f-distance" label="Electrode distance" required error={errors.electrode_distance}>
          <input
            id="f-distance"
            aria-label="Electrode distance"
            inputMode="numeric"
            placeholder="e.g. 200"
            className="coord-input"
            value={form.electrode_distance}
            onChange={set("electrode_distance")}
          />
        </Field>
        <Btn type="submit" variant="primary" disabled={sending}>
          {sending ? "Assigning…" : "Assign participant"}
        </Btn>
        {failure ? (
          <div role="alert" className="coord-field-error">
            {failure}
          </div>
        ) : null}
      </form>
    </Card>
  );
}

export function NewParticipant() {
  const table = useCoordStore(
    (s) => s.devices,
    (s) => s,
  );
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<number | null>(null);
  const devices = table.order.map((id) => table.byId.get(id)).filter((d): d is CoordDevice => d !== undefined);
  const qualifying = availableDevices(devices, "");
  const shown = availableDevices(devices, search);
  const device = selected === null ? undefined : table.byId.get(selected);
  return (
    <div>
      <h1 style={{ marginTop: 0 }}>New participant</h1>
      <p className="coord-muted">Select an unassigned device, then assign a participant.</p>
      <div style={{ display: "grid", gridTemplateColumns: "minmax(260px, 1fr) 2fr", gap: 16 }}>
        <Card label="Available devices">
          <h3 style={{ marginTop: 0 }}>Available devices</h3>
          <input
            className="coord-input"
            placeholder="Filter devices…"
            aria-label="Filter devices"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <ul
            role="listbox"
            aria-label="Available devices"
            style={{ listStyle: "none", padding: 0, maxHeight: 320, overflow: "auto" }}
          >
            {shown.map((d) => (
              <li
                key={d.device_id}
                role="option"
                aria-selected={selected === d.device_id}
                onClick={() => setSelected(d.device_id)}
                style={{
                  padding: 8,
                  borderRadius: 8,
                  cursor: "pointer",
                  background: selected === d.device_id ? "var(--c-canvas)" : undefined,
                  display: "flex",
                  gap: 8,
                  alignItems: "center",
                }}
              >
                <span>
                  {deviceTitle(d)}
                  {d.wearer?.wearer_name ? ` — ${d.wearer.wearer_name}` : ""}
                </span>
                <BatteryMeter level={d.battery} />
                {readRecording(d.recording_status).recording ? <Badge tone="recording">REC</Badge> : null}
                {selected === d.device_id ? <Check size={14} aria-hidden="true" /> : null}
              </li>
            ))}
          </ul>
          {shown.length === 0 ? <p className="coord-muted">{emptyListText(qualifying.length > 0)}</p> : null}
          <p className="coord-muted" style={{ fontSize: 12 }}>
            {shownCountText(shown.length)}
          </p>
        </Card>
        <div style={{ display: "grid", gap: 16 }}>
          {!device ? (
            <p className="coord-muted">Select a device from the list to begin.</p>
          ) : (
            <>
              <Card label="Device">
                <h3 style={{ marginTop: 0 }}>{deviceTitle(device)}</h3>
                <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
                  <Badge label={`Stage: ${device.phase_status.toUpperCase()}`}>
                    {device.phase_status.toUpperCase()}
                  </Badge>
                  {readRecording(device.recording_status).recording ? (
                    <span style={{ color: "var(--c-error)", fontWeight: 700 }}>REC</span>
                  ) : null}
                  <BatteryMeter level={device.battery} />
                  {device.hr_bpm !== null && device.hr_bpm !== undefined ? <span>{device.hr_bpm} bpm</span> : null}
                  {device.quality !== null && device.quality !== undefined ? <span>{device.quality}%</span> : null}
                  {device.wearer?.wearer_name ? <span>{device.wearer.wearer_name}</span> : null}
                </div>
              </Card>
              <AssignFormCard key={device.device_id} device={device} />
              <Card label="Recording">
                <div style={{ display: "flex", gap: 12, alignItems: "flex-start", flexWrap: "wrap" }}>
                  <RecordingControl key={device.device_id} device={device} />
                  <QuestionnaireLauncher deviceId={device.device_id} slot="q0" />
                </div>
              </Card>
            </>
          )}
          <Link to="/participants">Back to dashboard</Link>
        </div>
      </div>
    </div>
  );
}
