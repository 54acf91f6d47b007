// Devices and points for the presenter's tables.
import { newDevice } from "../shared/presenter-model/merge";
import type { PresenterDevice, PresenterSample } from "../shared/presenter-model/types";

export function sample(patch: Partial<PresenterSample> = {}): PresenterSample {
  return {
    ts_ms: 0,
    host_arrival_ms: 0,
    hr_bpm: null,
    hr_raw_bpm: null,
    hr_suspect: false,
    rr_ms: null,
    beat_sequence: null,
    beat_flags: null,
    beat_source: null,
    beat_confidence: null,
    beat_tick_ms: null,
    resp_flags: null,
    resp_source: null,
    resp_rate_bpm: null,
    resp_confidence: null,
    resp_signal_quality: null,
    resp_invalidation_reason: null,
    resp_phase_deg: null,
    resp_age_ms: null,
    resp_interval_ms: null,
    resp_z_sample: null,
    resp_envelope: null,
    resp_z_signal_quality: null,
    motion: null,
    motion_activity: null,
    motion_cadence: null,
    quality: null,
    hr_confidence: null,
    contact_quality: null,
    hr_valid: null,
    hr_held: null,
    hr_source: null,
    anomaly_pct: null,
    electrode_detached: null,
    hrv_rmssd_ms: null,
    stress_score: null,
    accel_x: null,
    accel_y: null,
    accel_z: null,
    imu_accel_x: null,
    imu_accel_y: null,
    imu_accel_z: null,
    imu_gyro_x: null,
    imu_gyro_y: null,
    imu_gyro_z: null,
    ecg_r_peak_amp: null,
    ecg_qrs_width_ms: null,
    ecg_baseline_wander: null,
    ecg_raw_sample: null,
    ecg_alt_raw_sample: null,
    hr_bpm_smoothed: null,
    motion_vertical_smoothed: null,
    motion_lateral_smoothed: null,
    ...patch,
  };
}

export function device(patch: Partial<PresenterDevice> = {}): PresenterDevice {
  return { ...newDevice(patch.deviceId ?? 7, patch.transport ?? "ethernet", patch.firstSeenMs ?? 0), ...patch };
}

// Points every `stepMs` from `from`, each carrying `fields(i)`.
export function series(
  count: number,
  from: number,
  stepMs: number,
  fields: (i: number) => Partial<PresenterSample>,
): PresenterSample[] {
  return Array.from({ length: count }, (_, i) =>
    sample({ host_arrival_ms: from + i * stepMs, ts_ms: from + i * stepMs, ...fields(i) }),
  );
}
