// Hands the user a file the page made: a Blob behind a temporary link, clicked once, its address
// released a second later. The desktop saves such a link's target in the download folder and
// says where with "download/saved" (or "download/failed"); the main page shows that as a toast.
export const RELEASE_AFTER_MS = 1_000;

export function saveFile(content: BlobPart, name: string, type: string) {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS);
}

export const pdfBytes = (bytes: readonly number[]) => Uint8Array.from(bytes);

export interface DownloadNotice {
  name?: unknown;
  path?: unknown;
  error?: unknown;
}

export const savedText = (n: DownloadNotice) =>
  `Saved to ${typeof n.path === "string" ? n.path : String(n.name ?? "the download folder")}`;
export const failedText = (n: DownloadNotice) =>
  `Could not save ${typeof n.name === "string" && n.name !== "" ? n.name : "the download"}: ${String(n.error ?? "unknown error")}`;
