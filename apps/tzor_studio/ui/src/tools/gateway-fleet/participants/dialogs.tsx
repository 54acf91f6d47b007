// The board's modal dialogs: add a participant, pick a device, and the confirmations.
import { useState, type ReactNode } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { Button, Input } from "../../../ui/controls";
import { canAddParticipant, pairableName, type PairableDevice } from "./pairable";

export function Modal(props: {
  title: ReactNode;
  description?: ReactNode;
  titleClassName?: string;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <Dialog.Root open onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content
          className="tzor-elevated-panel fixed left-1/2 top-1/2 z-50 w-[min(520px,92vw)] -translate-x-1/2 -translate-y-1/2 space-y-4 rounded-2xl border border-border bg-card p-6 text-card-foreground"
          aria-describedby={undefined}
        >
          <div className="space-y-1">
            <Dialog.Title className={`text-lg font-semibold ${props.titleClassName ?? ""}`}>{props.title}</Dialog.Title>
            {props.description !== undefined && (
              <div className="text-sm text-muted-foreground">{props.description}</div>
            )}
          </div>
          {props.children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function ParticipantIdChip({
  participantId,
  uid,
  style,
}: {
  participantId: string | null | undefined;
  uid?: string | null;
  style?: "plain";
}) {
  const id = participantId?.trim() ?? "";
  if (id === "" && style === undefined) {
    return (
      <span
        data-participant-id-chip="missing"
        title="participant id missing"
        className="rounded-md bg-amber-100 px-1.5 py-0.5 text-xs font-semibold text-amber-800"
      >
        missing
      </span>
    );
  }
  return (
    <span
      data-participant-id-chip="outline"
      title={uid ? `uid: ${uid}` : undefined}
      className="rounded-md border border-border px-1.5 py-0.5 font-mono text-xs"
    >
      {id}
    </span>
  );
}

// The electrode distance as the roster stores it: whole millimetres, no leading zero.
export function distanceText(value: string): string | null {
  const v = value.trim();
  if (v === "" || /^[1-9][0-9]{0,15}$/.test(v)) return null;
  return "Electrode distance must be a whole number without leading zeros (1-16 digits).";
}

export function AddParticipantForm(props: {
  devices: readonly PairableDevice[];
  busy: boolean;
  onCancel: () => void;
  onSubmit: (ppid: string, name: string, deviceId: number | null, distance: string | null) => void;
}) {
  const [ppid, setPpid] = useState("");
  const [name, setName] = useState("");
  const [device, setDevice] = useState("");
  const [distance, setDistance] = useState("");
  const distanceError = distanceText(distance);
  const ok = canAddParticipant(ppid, name) && distanceError === null && !props.busy;
  return (
    <form
      className="space-y-3 text-sm"
      onSubmit={(e) => {
        e.preventDefault();
        if (ok)
          props.onSubmit(
            ppid.trim(),
            name.trim(),
            device === "" ? null : Number(device),
            distance.trim() === "" ? null : distance.trim(),
          );
      }}
    >
      <label className="block space-y-1">
        <span className="font-medium">
          PPID <span className="text-red-600">*</span>
        </span>
        <Input
          required
          placeholder="Bijv. PPID-0033"
          aria-label="PPID"
          value={ppid}
          onChange={(e) => setPpid(e.target.value)}
        />
      </label>
      <label className="block space-y-1">
        <span className="font-medium">
          Apparaat koppelen <span className="text-muted-foreground">(optioneel)</span>
        </span>
        <select
          className="h-9 w-full rounded-xl border border-input bg-background px-2"
          aria-label="Apparaat koppelen"
          value={device}
          onChange={(e) => setDevice(e.target.value)}
        >
          <option value="">Nog geen apparaat</option>
          {props.devices.map((d) => (
            <option key={d.device_id} value={d.device_id}>{`${pairableName(d)} (#${d.device_id})`}</option>
          ))}
        </select>
        {props.devices.length === 0 && (
          <span className="block text-xs text-muted-foreground">Er zijn momenteel geen apparaten online.</span>
        )}
      </label>
      <label className="block space-y-1">
        <span className="font-medium">Weergavenaam</span>
        <Input
          placeholder="Bijv. P-1"
          aria-label="Weergavenaam"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <label className="block space-y-1">
        <span className="font-medium">
          Electrode distance <span className="text-muted-foreground">(optioneel)</span>
        </span>
        <Input
          inputMode="numeric"
          placeholder="Bijv. 200"
          aria-label="Electrode distance"
          value={distance}
          onChange={(e) => setDistance(e.target.value)}
        />
        {distanceError && (
          <span role="alert" className="block text-xs text-red-600">
            {distanceError}
          </span>
        )}
      </label>
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={props.onCancel}>
          Cancel
        </Button>
        <Button type="submit" disabled={!ok}>
          Toevoegen
        </Button>
      </div>
    </form>
  );
}

export function DevicePickList(props: {
  devices: readonly PairableDevice[];
  exclude?: number | null;
  busy: boolean;
  onPick: (deviceId: number) => void;
  onCancel: () => void;
}) {
  const list = props.devices.filter((d) => Number(d.device_id) !== props.exclude);
  return (
    <div className="space-y-3 text-sm">
      {list.length === 0 ? (
        <p className="text-muted-foreground">Geen geschikte apparaten beschikbaar.</p>
      ) : (
        <div className="grid gap-2">
          {list.map((d) => (
            <Button
              key={d.device_id}
              variant="outline"
              className="justify-between"
              disabled={props.busy}
              onClick={() => props.onPick(Number(d.device_id))}
            >
              <span>{pairableName(d)}</span>
              <span className="font-mono text-xs text-muted-foreground">{`#${d.device_id}`}</span>
            </Button>
          ))}
        </div>
      )}
      <div className="flex justify-end">
        <Button variant="ghost" onClick={props.onCancel}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

export type ConfirmKind = "start" | "finish" | "unassign" | "delete-archive" | "delete-final";

const bold = (name: string) => <strong>{name}</strong>;

function confirmText(kind: ConfirmKind, name: string): { title: ReactNode; body: ReactNode; confirm: string } {
  switch (kind) {
    case "start":
      return {
        title: "Start this participant?",
        body: <p>Move {bold(name)} to the Active column? The runtime will mark phase_status = starting.</p>,
        confirm: "Move to Active",
      };
    case "finish":
      return {
        title: "Finish this participant?",
        body: <p>Mark {bold(name)} as Done? The runtime will set phase_status = done and stamp finished_ms.</p>,
        confirm: "Mark Done",
      };
    case "unassign":
      return {
        title: "Unassign from device?",
        body: (
          <p>
            Detach {bold(name)} from the currently assigned device? The participant row stays on the roster; only the
            device binding clears.
          </p>
        ),
        confirm: "Unassign",
      };
    case "delete-archive":
      return {
        title: `Archive ${name} first?`,
        body: (
          <>
            <p>
              The roster row will be snapshotted into the audit log (archived_participant) before being removed. You can
              review the archive entry later, but the live participant is gone after this action.
            </p>
            <p>Click Continue to delete to proceed, or Cancel to back out without changes.</p>
          </>
        ),
        confirm: "Continue to delete",
      };
    case "delete-final":
      return {
        title: `Delete ${name} now?`,
        body: (
          <p>
            This cannot be undone. After confirmation {bold(name)} is removed from the live roster and only the archived
            snapshot remains.
          </p>
        ),
        confirm: "Delete",
      };
  }
}

export function ParticipantConfirmDialog(props: {
  kind: ConfirmKind;
  name: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const t = confirmText(props.kind, props.name);
  const final = props.kind === "delete-final";
  return (
    <Modal title={t.title} titleClassName={final ? "text-red-600" : ""} onClose={props.onCancel}>
      <div className="space-y-2 text-sm">{t.body}</div>
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={props.onCancel}>
          Cancel
        </Button>
        <Button
          variant={final ? "destructive" : "default"}
          data-variant={final ? "destructive" : "default"}
          disabled={props.busy}
          onClick={props.onConfirm}
        >
          {t.confirm}
        </Button>
      </div>
    </Modal>
  );
}
