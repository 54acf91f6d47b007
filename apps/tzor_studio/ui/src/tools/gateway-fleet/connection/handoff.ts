// The command lines the Connection section offers for checking the external app API from a
// terminal of the show network, built from its external base address.
const DEMO_WEARER = {
  wearer_name: "Demo Wearer",
  profile_image_data_url: "data:image/png;base64,...",
  client: { client_id: "ipad-stage-left", client_name: "Stage Left iPad", client_role: "ipad", client_platform: "ios" },
};

// POSIX shell quoting: the JSON body rides in single quotes, so its own quotes stay as they are.
export function manualCommandExamples(base: string): string[] {
  return [
    `curl ${base}/health`,
    `curl ${base}/v1/control/status`,
    `curl -X POST ${base}/v1/control/devices/321/wearer -H 'Content-Type: application/json' -d '${JSON.stringify(DEMO_WEARER)}'`,
  ];
}

export function iPadHostnameUrl(hostname: string, port: string | number): string {
  return `http://${hostname.trim() === "" ? "<hostname>" : hostname.trim()}.local:${port}`;
}
