// The participant roster as the back end keeps it: one cached query, refreshed on the back end's
// participants/updated event, and the board's actions, each logged and written as a session event.
import { useEffect } from "react";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { listen } from "../../../bridge";
import { ParticipantsUpdatedEvent } from "../../../api/schemas/events";
import { StudioApi, type ParticipantActionInput, type StudyInfoInput } from "../../../api/studio-api";
import type { Participant } from "../../../api/schemas/study";
import { studioStore } from "../../../store/studio-store";
import { boardStatus } from "../study/readiness";

export const ROSTER_KEY = ["participants"] as const;

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useParticipantRoster() {
  // The roster changes under the page from other windows and the open API: always refetched.
  return useQuery({
    queryKey: ROSTER_KEY,
    queryFn: () => StudioApi.participantsAction({ op: "list" }),
    staleTime: 0,
    refetchOnWindowFocus: true,
  });
}

export function useRosterLiveRefresh() {
  const client = useQueryClient();
  useEffect(() => {
    let stop: (() => void) | null = null;
    let closed = false;
    listen(
      "participants/updated",
      ParticipantsUpdatedEvent,
      () => void client.invalidateQueries({ queryKey: ROSTER_KEY }),
    ).then(
      (unlisten) => {
        if (closed) unlisten();
        else stop = unlisten;
      },
      (e: unknown) =>
        studioStore
          .getState()
          .appendLog(
            "warn",
            `participants: live-refresh listener failed (${errorText(e)}); falling back to mutation invalidations`,
          ),
    );
    return () => {
      closed = true;
      stop?.();
    };
  }, [client]);
}

export interface RosterCounts {
  upcoming: number;
  active: number;
  done: number;
  total: number;
}

export function rosterCounts(roster: readonly Participant[]): RosterCounts {
  const counts = { upcoming: 0, active: 0, done: 0, total: roster.length };
  for (const p of roster) counts[boardStatus(p.status)] += 1;
  return counts;
}

type Op = "create" | "update" | "delete" | "assign" | "unassign" | "set_status";

// Runs one action; the label and extra values are those of the page log and the session event.
async function runAction(
  client: QueryClient,
  input: ParticipantActionInput & { op: Op },
  label: string,
  extra: Record<string, unknown>,
) {
  const roster = await StudioApi.participantsAction(input);
  const store = studioStore.getState();
  store.appendLog("info", `participants: ${input.op} ${label}`);
  try {
    await StudioApi.recordSessionEvent({
      kind: "participant_action",
      label,
      source: "gateway-fleet.participants-tab",
      value: { action: input.op, ...extra },
    });
  } catch (e) {
    store.appendLog("warn", `participants: session_event write failed (${errorText(e)})`);
  }
  client.setQueryData(ROSTER_KEY, roster);
  await client.invalidateQueries({ queryKey: ROSTER_KEY });
  return roster;
}

export function rosterActions(client: QueryClient) {
  return {
    create: (participant_id: string, display_name: string, study_info?: StudyInfoInput) =>
      runAction(
        client,
        { op: "create", participant_id, display_name, ...(study_info ? { study_info } : {}) },
        display_name,
        { participant_id },
      ),
    update: (participant_id: string, display_name: string, study_info?: StudyInfoInput) =>
      runAction(
        client,
        { op: "update", participant_id, display_name, ...(study_info ? { study_info } : {}) },
        participant_id,
        { display_name },
      ),
    remove: (participant_id: string, archive = true) =>
      runAction(client, { op: "delete", participant_id, archive }, participant_id, {}),
    assign: (participant_id: string, assigned_device_id: number) =>
      runAction(
        client,
        { op: "assign", participant_id, assigned_device_id },
        `${participant_id} -> device ${assigned_device_id}`,
        { participant_id, assigned_device_id },
      ),
    unassign: (participant_id: string) => runAction(client, { op: "unassign", participant_id }, participant_id, {}),
    setStatus: (
      participant_id: string,
      status: "registered" | "active" | "done",
      phase_status: "starting" | "busy" | "done",
    ) =>
      runAction(client, { op: "set_status", participant_id, status, phase_status }, `${participant_id} -> ${status}`, {
        participant_id,
        status,
        phase_status,
      }),
  };
}

export function useRosterActions() {
  const client = useQueryClient();
  return rosterActions(client);
}
