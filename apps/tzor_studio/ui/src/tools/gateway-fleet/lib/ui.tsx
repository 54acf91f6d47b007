// The shared card and badge (src/ui/controls) under the words the tool's screens were written
// with: a card's `aside` is its actions, and the badge variants name the shared badge styles.
import type { ComponentProps, ReactNode } from "react";
import { Badge as SharedBadge, Card as SharedCard, type BadgeStyle } from "../../../ui/controls";

export function Card({ aside, ...props }: Omit<ComponentProps<typeof SharedCard>, "actions"> & { aside?: ReactNode }) {
  return <SharedCard actions={aside} {...props} />;
}

export type BadgeVariant = "default" | "secondary" | "outline" | "destructive";

const STYLES: Record<BadgeVariant, BadgeStyle> = {
  default: "emphasised",
  secondary: "secondary",
  outline: "plain",
  destructive: "alarm",
};

export function Badge({
  variant = "default",
  ...props
}: Omit<ComponentProps<typeof SharedBadge>, "variant"> & { variant?: BadgeVariant }) {
  return <SharedBadge variant={STYLES[variant]} {...props} />;
}
