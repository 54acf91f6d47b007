// The live control store's former home, still imported by pages not yet moved to it.
export * from "../shared/participants/control-store";
