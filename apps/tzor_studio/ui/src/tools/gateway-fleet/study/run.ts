// A send of the scope's operation: progress goes to the operation store and cancellation is read
// from it. The caller claims the scope before and finishes the operation after.
import { sendStudyInfo, type SendStudyInfoOptions } from "./send";
import { studyOperationStore } from "./stores";

export async function runScopeSend(
  scope: string,
  options: Omit<SendStudyInfoOptions, "gatewayScope" | "onStateChange" | "shouldCancel">,
) {
  const ops = studyOperationStore;
  const cancelAsked = () => ops.getState().operations[scope]?.status === "cancel_requested";
  const result = await sendStudyInfo({
    ...options,
    gatewayScope: scope,
    onStateChange: (deviceId, state, detail) => ops.getState().updateDevice(scope, deviceId, state, detail, Date.now()),
    shouldCancel: cancelAsked,
  });
  return { ...result, cancelled: cancelAsked() };
}

export const failureText = (failures: readonly { deviceId: number; error: string }[]) =>
  failures.map((f) => `Device ${f.deviceId}: ${f.error}`).join(" ");
