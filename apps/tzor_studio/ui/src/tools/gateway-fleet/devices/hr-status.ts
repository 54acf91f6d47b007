// The heart-rate state a tile shows, read the way the presenter live model reads it.
export {
  hrStatus,
  hrStatusLongLabel,
  hrStatusShortLabel,
  type HrStatus,
  type HrStatusInput,
} from "../../../shared/presenter-model/liveness";
