// The runtime's transport and gateway link: direct-link detection and the header's and Devices
// tab's refreshes, gateway configuration lines, the switch between Ethernet and the rehearsal, show
// profiles, the connection test and the auto-orchestrator's step.
import { StudioApi } from "../../../api/studio-api";
import { isDesktopShell } from "../../../bridge";
import {
  REHEARSAL_GATEWAY_IPV4,
  REHEARSAL_HOST_IPV4,
  REHEARSAL_INTERFACE,
  rehearsalConfigReply,
} from "../command-lines/rehearsal";
import { parseGatewayConfigReplies } from "../command-lines/statuses";
import { orchestrate as gatewayChoice, orchestratorNote, type OrchestratorDevice } from "../gateway/gateway";
import { CONFIG_LINE_WAIT_MS } from "../gateway/routing";
import type { ShowProfile } from "../../../prefs/records";
import { profileTransport } from "../connection/addresses";
import { runConnectionTest as runConnectionChecks } from "../connection/connection-test";
import type { FleetTransport } from "./fleet";
import { appendConfigAcks } from "./store";
import { errorText, type FleetCore } from "./runtime-core";

export function transportOperations(rt: FleetCore) {
  // Direct-link detection. The poll and the header's refresh forget a link that is gone; the
  // Devices tab's refresh keeps the stored one when it finds none.
  async function detectLink(mode: "poll" | "header" | "devices"): Promise<void> {
    if (!isDesktopShell()) return;
    try {
      const link = await StudioApi.detectGatewayDirectLink();
      const before = rt.ui.getState().directLink;
      if (link) {
        const changed = !before || before.interface_name !== link.interface_name || before.host_ipv4 !== link.host_ipv4;
        rt.ui.setState({ directLink: link });
        if (changed && mode === "poll") {
          rt.setError(null);
          rt.setInfo(
            `Detected direct gateway Ethernet link on ${link.interface_name} (${link.host_ipv4} → ${link.gateway_ipv4}).`,
          );
        }
      } else if (mode !== "devices") {
        rt.ui.setState({ directLink: null, lastPing: null });
      }
    } catch {
      if (mode !== "devices") rt.ui.setState({ directLink: null });
    }
  }

  async function refreshHeader(): Promise<void> {
    rt.ui.setState({ refreshingHeader: true, linkChecking: true });
    try {
      await detectLink("header");
      rt.ui.setState({ linkChecking: false });
      await rt.refreshFleet();
    } finally {
      rt.ui.setState({ refreshingHeader: false, linkChecking: false });
    }
  }

  async function refreshDevices(): Promise<void> {
    rt.ui.setState({ refreshingDevices: true });
    try {
      await detectLink("devices");
      await rt.refreshFleet();
      rt.ui.setState({ devicesRefreshedAt: Date.now() });
    } finally {
      rt.ui.setState({ refreshingDevices: false });
    }
  }

  // One gateway configuration line; its replies join the acknowledgements and name the outcome.
  // `mock` is the transport the line goes over: a switch knows it before the next render does.
  async function sendGatewayConfigLine(line: string, note: string, mock: boolean = rt.mock): Promise<void> {
    rt.ui.setState({ configRunning: true });
    rt.setError(null);
    rt.setInfo(note);
    try {
      if (mock) {
        const reply = rehearsalConfigReply(line, Date.now());
        if (reply) {
          appendConfigAcks(rt.ui, [reply]);
          if (reply.message) rt.setInfo(reply.message);
        }
        return;
      }
      const answer = await StudioApi.sendGatewayCommand(line, { waitTimeoutMs: CONFIG_LINE_WAIT_MS });
      const replies = parseGatewayConfigReplies(answer.responses);
      appendConfigAcks(rt.ui, replies);
      const newest = replies.at(-1);
      if (newest?.message) rt.setInfo(newest.message);
      if (newest && newest.status !== undefined && newest.status !== "ok")
        rt.setError(newest.message || `Gateway rejected ${newest.setting}.`);
    } catch (error) {
      rt.setError(errorText(error));
    } finally {
      rt.ui.setState({ configRunning: false });
    }
  }
  async function switchTransport(target: FleetTransport): Promise<void> {
    if (target === rt.inputs.transport) return;
    rt.switching = true;
    try {
      if (rt.mock) {
        rt.mockPushHeld = true;
        await StudioApi.setMockRuntimeSnapshot({ enabled: false, gatewayId: 1, devices: [] }).catch(() => undefined);
      }
      if (target === "mock") rt.mockPushHeld = false;
      rt.inputs.prefs.setPresenterTransport(target);
      if (isDesktopShell()) void StudioApi.setActiveTransport(target, true).catch(() => undefined);
    } finally {
      rt.switching = false;
    }
    if (target === "mock") {
      rt.setError(null);
      rt.setInfo(
        `Mock Ethernet gateway online at ${REHEARSAL_HOST_IPV4} → ${REHEARSAL_GATEWAY_IPV4} via ${REHEARSAL_INTERFACE}.`,
      );
      return;
    }
    await sendGatewayConfigLine(
      "GWCFG1 SET BACKHAUL_MODE ethernet",
      "Switched Studio to Ethernet mode and requested gateway Ethernet backhaul.",
      false,
    );
  }
  // Applying a profile of the other transport switches to it the whole way, so the back end
  // follows (leaving the rehearsal ends its mock devices there).
  async function applyShowProfile(profile: ShowProfile | null): Promise<void> {
    if (!profile) {
      rt.ui.setState({ setupNote: "No show profile selected." });
      return;
    }
    const prefs = rt.inputs.prefs;
    const target = profileTransport(profile.transport);
    if (target !== rt.inputs.transport) await switchTransport(target);
    prefs.setPresenterDeviceLimit(profile.visibleRows);
    prefs.setPresenterMockDeviceCount(profile.expectedDeviceCount);
    prefs.setLocalNetworkConfig({ apiBind: profile.apiBind });
    rt.ui.setState({ setupNote: `Applied ${profile.name}.` });
    try {
      await StudioApi.recordSessionEvent({
        kind: "show_profile",
        label: profile.name,
        source: "tzor_studio",
        value: profile,
      });
      rt.hooks.reloadSessionEvents();
    } catch (error) {
      rt.ui.setState({ setupNote: `Profile applied locally; event log failed: ${errorText(error)}` });
    }
  }
  async function runConnectionTest(): Promise<void> {
    if (rt.ui.getState().connectionRunning) return;
    const a = rt.inputs.addresses;
    rt.ui.setState({ connectionRunning: true });
    try {
      await runConnectionChecks({
        internalBase: a.internalBase,
        internalStream: a.internalStream,
        externalBase: a.externalBase,
        externalStream: a.externalStream,
        externalClientStream: a.externalClientStream,
        transport: rt.inputs.transport,
        fetch: (url, init) => fetch(url, init),
        openSocket: (url) => new WebSocket(url),
        now: () => Date.now(),
        onSteps: (connectionSteps) => rt.ui.setState({ connectionSteps }),
        onNote: (connectionNote) => rt.ui.setState({ connectionNote }),
      });
    } finally {
      rt.ui.setState({ connectionRunning: false });
    }
  }
  // One orchestration step over the snapshot's devices: groups follow the chosen gateways; on
  // Ethernet the first gateway's devices become the selection, routed once the change settles.
  function orchestrate(devices: readonly OrchestratorDevice[], gateways: readonly number[]) {
    const prefs = rt.inputs.prefs;
    if (!prefs.gatewayAutoOrchestratorEnabled || gateways.length === 0 || devices.length === 0) return;
    const mode = prefs.gatewayAutoOrchestratorMode === "gateway_last_seen" ? "gateway_last_seen" : "balanced";
    const chosen = gatewayChoice(devices, gateways, mode, prefs.gatewayAutoOrchestratorMaxDevicesPerGateway);
    const groups = prefs.deviceGroupAssignments as Record<string, number | undefined>;
    for (const [id, gw] of chosen) if (groups[String(id)] !== gw) prefs.setDeviceGroupAssignment(id, gw);
    if (rt.mock || rt.inputs.selectionKey === "") return;
    const first = gateways[0];
    const ids = [...chosen.entries()]
      .filter(([, gw]) => gw === first)
      .map(([id]) => id)
      .sort((a, b) => a - b);
    if (ids.join(",") === rt.inputs.selection.join(",")) return;
    const key = rt.inputs.selectionKey;
    rt.orchestrating = true;
    prefs.setUsbGatewaySelectedDeviceIdsForPort(key, ids);
    rt.routing.forget();
    setTimeout(() => {
      rt.orchestrating = false;
      rt.routing
        .sync(key, ids, true)
        .then(() => rt.setInfo(orchestratorNote(ids.length, first)))
        .catch((error: unknown) => rt.setError(`Failed to sync auto-routed devices to gateway: ${errorText(error)}`));
    }, 150);
  }

  return {
    detectLink,
    refreshHeader,
    refreshDevices,
    sendGatewayConfigLine,
    switchTransport,
    applyShowProfile,
    runConnectionTest,
    orchestrate,
  };
}
