// Square profile pictures: the largest centred square of a photo, scaled and written as JPEG.

type Source = HTMLVideoElement | HTMLImageElement;

function sizeOf(source: Source): { width: number; height: number } {
  if ("videoWidth" in source) return { width: source.videoWidth, height: source.videoHeight };
  return { width: source.naturalWidth, height: source.naturalHeight };
}

export function squareJpeg(source: Source, side: number, quality: number, doc: Document = document): string | null {
  const { width, height } = sizeOf(source);
  if (!(width > 0) || !(height > 0)) return null;
  const canvas = doc.createElement("canvas");
  canvas.width = side;
  canvas.height = side;
  const context = canvas.getContext("2d");
  if (!context) return null;
  const square = Math.min(width, height);
  context.drawImage(source, (width - square) / 2, (height - square) / 2, square, square, 0, 0, side, side);
  return canvas.toDataURL("image/jpeg", quality);
}

// Webcam photos.
export const captureSquareJpeg = (source: Source) => squareJpeg(source, 320, 0.82);

// A chosen picture file as the wearer editor stores it; "" when it cannot be read.
export async function pictureFileToDataUrl(file: Blob): Promise<string> {
  const url = URL.createObjectURL(file);
  try {
    const image = new Image();
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error("image did not load"));
      image.src = url;
    });
    return squareJpeg(image, 160, 0.72) ?? "";
  } catch {
    return "";
  } finally {
    URL.revokeObjectURL(url);
  }
}
