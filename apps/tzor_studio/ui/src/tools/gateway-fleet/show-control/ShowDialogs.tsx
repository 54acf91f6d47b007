// The unassign and shutdown confirmations of the show.
import { ConfirmDialog } from "../frame/ConfirmDialog";
import { useFleetRuntime, useFleetUi } from "../frame/context";
import { shutdownText, unassignText } from "./board";

export function ShowDialogs() {
  const runtime = useFleetRuntime();
  const ui = runtime.ui;
  const unassign = useFleetUi((s) => s.unassign);
  const shutdown = useFleetUi((s) => s.shutdown);
  const running = useFleetUi((s) => s.dispatch.running);
  return (
    <>
      <ConfirmDialog
        open={unassign !== null}
        title="Confirm participant unassign"
        warning="Unassigning does not cascade — only this device moves. Use the Rotate button to advance the live queue."
        confirmLabel="Unassign"
        destructive
        onCancel={() => ui.setState({ unassign: null })}
        onConfirm={() => {
          if (!unassign) return;
          ui.setState({ unassign: null });
          runtime.show.cancelWearerSync(unassign.deviceId);
          void runtime.show.moveDeviceToStage(unassign.deviceId, "unassigned");
        }}
      >
        {unassign && <p>{unassignText(unassign.deviceId, unassign.wearerName, unassign.source)}</p>}
      </ConfirmDialog>
      <ConfirmDialog
        open={shutdown !== null}
        title="Confirm device shutdown"
        warning="Shutdown is intentional and the device may require physical access or charging to come back online."
        confirmLabel={running ? "Sending shutdown..." : shutdown?.length === 1 ? "Shutdown device" : "Shutdown devices"}
        destructive
        busy={running}
        onCancel={() => ui.setState({ shutdown: null })}
        onConfirm={() => void runtime.confirmShutdown()}
      >
        {shutdown && <p>{shutdownText(shutdown)}</p>}
      </ConfirmDialog>
    </>
  );
}
