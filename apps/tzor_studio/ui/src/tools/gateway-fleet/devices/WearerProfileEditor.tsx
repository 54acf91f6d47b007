// A wearer's name and picture for one device; every change is handed on at once.
import { User } from "lucide-react";
import { Button, Input } from "../../../ui/controls";
import { pictureFileToDataUrl } from "./photo";

export interface WearerProfileEditorProps {
  deviceId: number;
  wearerName: string;
  profileImageDataUrl?: string | null;
  onNameChange: (deviceId: number, name: string) => void;
  onImageChange: (deviceId: number, dataUrl: string) => void;
}

export function WearerProfileEditor({
  deviceId,
  wearerName,
  profileImageDataUrl,
  onNameChange,
  onImageChange,
}: WearerProfileEditorProps) {
  return (
    <div className="flex items-center gap-3">
      <div className="flex h-12 w-12 shrink-0 items-center justify-center overflow-hidden rounded-full bg-muted">
        {profileImageDataUrl ? (
          <img
            src={profileImageDataUrl}
            alt={`Profile picture for device ${deviceId}`}
            className="h-full w-full object-cover"
          />
        ) : (
          <User className="h-6 w-6" aria-hidden />
        )}
      </div>
      <div className="min-w-0 flex-1 space-y-1">
        <Input
          placeholder={`Wearer for device ${deviceId}`}
          aria-label={`Wearer name for device ${deviceId}`}
          value={wearerName}
          onChange={(e) => onNameChange(deviceId, e.target.value)}
        />
        <div className="flex items-center gap-2">
          <input
            type="file"
            accept="image/*"
            aria-label={`Choose profile picture for device ${deviceId}`}
            className="text-xs"
            onChange={async (e) => {
              const file = e.target.files?.[0];
              e.target.value = "";
              if (file) onImageChange(deviceId, await pictureFileToDataUrl(file));
            }}
          />
          {profileImageDataUrl && (
            <Button variant="ghost" size="sm" onClick={() => onImageChange(deviceId, "")}>
              Clear Pic
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
