// Which roster participant a wearer name on the Control board is: the participant whose id it
// is, else the one participant with that display name (among several, the one paired with the
// device). The wearer request then carries that participant's id, so the runtime, the Participants
// tab and the coordinator see one participant rather than a name and a roster entry apart.

export interface RosterPerson {
  participant_id: string;
  display_name?: string | null;
  assigned_device_id?: number | null;
}

const folded = (text: string) => text.trim().toLowerCase();

export function rosterParticipantFor(name: string, deviceId: number, roster: readonly RosterPerson[]): string | null {
  const typed = name.trim();
  if (typed === "") return null;
  const byId = roster.find((p) => p.participant_id === typed);
  if (byId) return byId.participant_id;
  const named = roster.filter((p) => typeof p.display_name === "string" && folded(p.display_name) === folded(typed));
  if (named.length === 1) return named[0].participant_id;
  const paired = named.filter((p) => p.assigned_device_id === deviceId);
  return paired.length === 1 ? paired[0].participant_id : null;
}
