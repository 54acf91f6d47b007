// Hands the user a file the page made: a Blob behind a temporary link, clicked once, its address
// released a second later (the desktop saves such a link's target in the Downloads folder).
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
