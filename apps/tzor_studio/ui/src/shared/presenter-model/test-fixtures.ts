// The mock generator's settings at the preferences' defaults, for the model's tests.
export const MOCK_SETTINGS = {
  mockDeviceCount: 3,
  mockHrBase: 72,
  mockHrSwing: 6,
  mockRrJitterMs: 4,
  mockMotionIntensity: 1,
  mockEcgRPeakAmpBase: 1.05,
  mockEcgRPeakAmpSwing: 0.18,
  mockEcgQrsWidthMs: 34,
  mockEcgBaselineWander: 0.015,
  mockEcgCleanPattern: false,
  mockBeatConfidence: 92,
  mockRespRateBase: 14,
  mockRespRateSwing: 3,
  mockRespQuality: 88,
  mockAnomalyPct: 3,
};
