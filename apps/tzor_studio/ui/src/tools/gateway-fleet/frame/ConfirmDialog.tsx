// A confirmation dialog of the tool: title, body, a warning and the two buttons.
import type { ReactNode } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { Button } from "../../../ui/controls";

export function ConfirmDialog(props: {
  open: boolean;
  title: string;
  children: ReactNode;
  warning?: string;
  confirmLabel: string;
  destructive?: boolean;
  busy?: boolean;
  confirmDisabled?: boolean;
  onCancel(): void;
  onConfirm(): void;
}) {
  return (
    <Dialog.Root open={props.open} onOpenChange={(o) => !o && !props.busy && props.onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <Dialog.Content className="tzor-elevated-panel fixed left-1/2 top-1/2 z-50 w-[min(520px,92vw)] -translate-x-1/2 -translate-y-1/2 space-y-3 rounded-2xl border border-border bg-card p-5 text-card-foreground">
          <Dialog.Title className="text-lg font-semibold">{props.title}</Dialog.Title>
          <Dialog.Description asChild>
            <div className="space-y-2 text-sm">{props.children}</div>
          </Dialog.Description>
          {props.warning && (
            <p className="rounded-xl border border-amber-300 bg-amber-50 p-2 text-xs text-amber-900">{props.warning}</p>
          )}
          <div className="flex justify-end gap-2">
            <Button variant="outline" disabled={props.busy} onClick={props.onCancel}>
              Cancel
            </Button>
            <Button
              variant={props.destructive ? "destructive" : "default"}
              disabled={props.busy || props.confirmDisabled}
              onClick={props.onConfirm}
            >
              {props.confirmLabel}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
