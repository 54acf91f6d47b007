// The scope's study defaults as the back end keeps them, read once per scope and refreshed after
// a save; the page's own defaults stand in while there are none or they cannot be read.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { StudioApi } from "../../../api/studio-api";
import { ROSTER_KEY } from "../participants/roster";
import { PAGE_STUDY_DEFAULTS, type StudyDefaults } from "./readiness";

export const studyDefaultsKey = (scope: string) => ["study-info-defaults", scope] as const;

export function useStudyDefaults(scope: string): { defaults: StudyDefaults; loaded: boolean; error: Error | null } {
  const q = useQuery({
    queryKey: studyDefaultsKey(scope),
    queryFn: async () => (await StudioApi.getStudyInfoDefaults(scope)) ?? PAGE_STUDY_DEFAULTS,
  });
  return { defaults: q.data ?? PAGE_STUDY_DEFAULTS, loaded: q.isSuccess, error: q.error };
}

export function useSaveStudyDefaults(scope: string) {
  const client = useQueryClient();
  return async (defaultStudy: string, defaultSession: string, automaticWhenReady: boolean) => {
    const saved = await StudioApi.saveStudyInfoDefaults({
      gatewayScope: scope,
      defaultStudy,
      defaultSession,
      automaticWhenReady,
    });
    client.setQueryData(studyDefaultsKey(scope), saved);
    // Each participant's readiness is read against the defaults' revision: read the roster again,
    // also where no board listens for its updates.
    void client.invalidateQueries({ queryKey: ROSTER_KEY });
    return saved;
  };
}
