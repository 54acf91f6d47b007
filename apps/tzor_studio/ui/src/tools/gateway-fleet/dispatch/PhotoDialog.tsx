// Taking a wearer's profile picture: the browser camera's preview, the Linux camera capture of
// the desktop, or an uploaded file; every road ends in a 320 px square JPEG.
import { useCallback, useEffect, useRef, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { StudioApi } from "../../../api/studio-api";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import type { ProfileMap } from "../../../shared/participants/wearers";
import { Button } from "../../../ui/controls";
import { captureSquareJpeg } from "../devices/photo";
import { useFleetRuntime, useFleetUi, useFleetView } from "../frame/context";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function decodeImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("decode"));
    image.src = url;
  });
}

function readFile(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("read")));
    reader.onerror = () => reject(new Error("read"));
    reader.readAsDataURL(file);
  });
}

// A data URL turned into the square picture, with the step's own failure text.
async function squareOf(url: string, decodeFailure: string, prepareFailure: string): Promise<string> {
  let image: HTMLImageElement;
  try {
    image = await decodeImage(url);
  } catch {
    throw new Error(decodeFailure);
  }
  const square = captureSquareJpeg(image);
  if (!square) throw new Error(prepareFailure);
  return square;
}

export function PhotoDialog() {
  const runtime = useFleetRuntime();
  const deviceId = useFleetUi((s) => s.photoDevice);
  const onBoard = useFleetView((v) => deviceId !== null && v.board.some((r) => r.deviceId === deviceId));
  const alias = useFleetView((v) =>
    deviceId === null ? undefined : v.discovered.find((d) => d.deviceId === deviceId)?.alias,
  );
  const profiles = usePresenterPreferences((s) => s.deviceWearerProfiles) as ProfileMap;
  const video = useRef<HTMLVideoElement | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const [cameras, setCameras] = useState<MediaDeviceInfo[]>([]);
  const [camera, setCamera] = useState("");
  const [linuxCameras, setLinuxCameras] = useState<{ devicePath: string; displayName: string }[]>([]);
  const [linuxPath, setLinuxPath] = useState("");
  const [opening, setOpening] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const stopStream = useCallback(() => {
    for (const track of stream.current?.getTracks() ?? []) track.stop();
    stream.current = null;
    if (video.current) video.current.srcObject = null;
  }, []);

  const listCameras = useCallback(async () => {
    const media = navigator.mediaDevices;
    if (!media?.enumerateDevices) return;
    const inputs = (await media.enumerateDevices().catch(() => [])).filter((d) => d.kind === "videoinput");
    setCameras(inputs);
    setCamera((chosen) => (inputs.some((d) => d.deviceId === chosen) ? chosen : ""));
  }, []);

  // Opening the dialog lists both camera kinds; the chosen Linux device stays while listed.
  useEffect(() => {
    if (deviceId === null) return;
    setError(null);
    setOpening(false);
    setCapturing(false);
    setUploading(false);
    StudioApi.profileCameraListLinux()
      .then((list) => {
        setLinuxCameras(list);
        setLinuxPath((chosen) => (list.some((c) => c.devicePath === chosen) ? chosen : (list[0]?.devicePath ?? "")));
      })
      .catch(() => setLinuxCameras([]));
    void listCameras();
  }, [deviceId, listCameras]);

  // The preview follows the chosen camera; closing or changing it stops every track.
  useEffect(() => {
    if (deviceId === null) return;
    let live = true;
    const media = navigator.mediaDevices;
    if (!media?.getUserMedia) {
      setError(
        "No browser webcam preview API is available in this Studio window. Use Linux native capture below if available.",
      );
      return;
    }
    setOpening(true);
    media
      .getUserMedia({
        video: {
          ...(camera ? { deviceId: { exact: camera } } : { facingMode: "user" }),
          width: { ideal: 1280 },
          height: { ideal: 720 },
        },
        audio: false,
      })
      .then(async (s) => {
        if (!live) {
          for (const track of s.getTracks()) track.stop();
          return;
        }
        stream.current = s;
        await listCameras();
        if (video.current) {
          video.current.srcObject = s;
          await video.current.play().catch((e: unknown) => setError(`Could not start webcam preview: ${errorText(e)}`));
        }
      })
      .catch(
        (e: unknown) =>
          live &&
          setError(`Could not open browser webcam preview: ${errorText(e)}. On Linux, use native capture below.`),
      )
      .finally(() => live && setOpening(false));
    return () => {
      live = false;
      stopStream();
    };
  }, [deviceId, camera, listCameras, stopStream]);

  if (deviceId === null) return null;
  const close = () => {
    stopStream();
    runtime.ui.setState({ photoDevice: null });
  };
  const done = (dataUrl: string) => {
    runtime.setWearerPhoto(deviceId, dataUrl);
    close();
  };
  const wearer = profiles[String(deviceId)]?.wearerName;
  const subtitle = onBoard ? `${wearer || alias || "None"} · Device ${deviceId}` : `Device ${deviceId}`;

  const captureWebcam = () => {
    const v = video.current;
    if (!v || !(v.videoWidth > 0)) {
      setError("Webcam preview is not ready yet.");
      return;
    }
    const square = captureSquareJpeg(v);
    if (!square) {
      setError("Could not capture the webcam frame.");
      return;
    }
    done(square);
  };

  const captureLinux = async () => {
    setCapturing(true);
    try {
      const url = await StudioApi.profileCameraCaptureLinux(linuxPath || null);
      done(
        await squareOf(url, "Could not decode the Linux webcam frame.", "Could not prepare the Linux webcam frame."),
      );
    } catch (e) {
      setError(`Could not capture Linux webcam photo: ${errorText(e)}`);
    } finally {
      setCapturing(false);
    }
  };

  const upload = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    // Emptied at once, so the same file can be chosen again.
    input.value = "";
    if (!file) return;
    setUploading(true);
    try {
      let url: string;
      try {
        url = await readFile(file);
      } catch {
        throw new Error("Could not read that image file.");
      }
      done(await squareOf(url, "Could not decode that image file.", "Could not prepare that image file."));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setUploading(false);
    }
  };

  const busy = opening || capturing || uploading;
  return (
    <Dialog.Root open onOpenChange={(o) => !o && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <Dialog.Content className="tzor-elevated-panel fixed left-1/2 top-1/2 z-50 max-h-[92vh] w-[min(640px,94vw)] -translate-x-1/2 -translate-y-1/2 space-y-3 overflow-y-auto rounded-2xl border border-border bg-card p-5 text-card-foreground">
          <div className="flex items-start justify-between gap-2">
            <div>
              <Dialog.Title className="text-lg font-semibold">Take profile picture</Dialog.Title>
              <Dialog.Description className="text-sm text-muted-foreground">{subtitle}</Dialog.Description>
            </div>
            <Button variant="ghost" size="sm" onClick={close}>
              Close
            </Button>
          </div>
          <div className="relative">
            <video
              ref={video}
              className="aspect-video w-full rounded-xl bg-black"
              muted
              playsInline
              aria-label="Webcam preview"
            />
            {opening && (
              <p role="status" className="absolute inset-0 flex items-center justify-center text-sm text-white">
                Opening webcam...
              </p>
            )}
          </div>
          {cameras.length > 0 ? (
            <label className="block space-y-1 text-sm">
              <span className="font-medium">Camera</span>
              <select
                className="h-9 w-full rounded-xl border border-input bg-background px-3"
                aria-label="Camera"
                value={camera}
                onChange={(e) => setCamera(e.target.value)}
              >
                <option value="">Default camera</option>
                {cameras.map((c, i) => (
                  <option key={c.deviceId || i} value={c.deviceId}>
                    {c.label || `Camera ${i + 1}`}
                  </option>
                ))}
              </select>
            </label>
          ) : (
            <p className="text-xs text-muted-foreground">
              Studio will use the default camera. Camera names appear after webcam permission is granted.
            </p>
          )}
          {error && (
            <p role="alert" className="text-sm text-red-600">
              {error}
            </p>
          )}
          <div className="space-y-2 rounded-xl border border-border p-3">
            <div className="text-sm font-medium">Linux native camera capture</div>
            <p className="text-xs text-muted-foreground">
              Use this when the Linux WebKit browser preview denies camera access. It captures one frame from
              /dev/video* using ffmpeg.
            </p>
            {linuxCameras.length > 0 ? (
              <select
                className="h-9 w-full rounded-xl border border-input bg-background px-3 text-sm"
                aria-label="Linux camera device"
                value={linuxPath}
                onChange={(e) => setLinuxPath(e.target.value)}
              >
                {linuxCameras.map((c) => (
                  <option key={c.devicePath} value={c.devicePath}>
                    {`${c.displayName} · ${c.devicePath}`}
                  </option>
                ))}
              </select>
            ) : (
              <p className="text-xs text-muted-foreground">
                No Linux /dev/video* cameras were detected. Check the camera is plugged in and that your user can access
                the video device.
              </p>
            )}
            <Button variant="outline" size="sm" disabled={busy} onClick={() => void captureLinux()}>
              {capturing ? "Capturing..." : "Capture with Linux camera"}
            </Button>
          </div>
          <div className="space-y-1 rounded-xl border border-border p-3">
            <div className="text-sm font-medium">Secondary option: upload image file</div>
            <p className="text-xs text-muted-foreground">
              Use this only when the webcam is unavailable; the Control tab still prefers live camera photos.
            </p>
            <input
              type="file"
              accept="image/*"
              aria-label="Upload image file"
              className="text-xs"
              onChange={(e) => void upload(e.currentTarget)}
            />
          </div>
          <div className="flex justify-end gap-2">
            <Button variant="outline" onClick={close}>
              Cancel
            </Button>
            <Button disabled={busy || error !== null} onClick={captureWebcam}>
              Capture Photo
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
