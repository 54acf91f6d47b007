// The participant rules' former home, still imported by pages not yet moved to them.
export * from "../shared/participants/wearers";
export * from "../shared/participants/phases";
