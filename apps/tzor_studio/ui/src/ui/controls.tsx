// The shared form controls every tool uses.
import {
  forwardRef,
  useEffect,
  useId,
  useState,
  type HTMLAttributes,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
  type TextareaHTMLAttributes,
} from "react";
import { cn } from "../lib/cn";

type Variant = "default" | "secondary" | "ghost" | "outline" | "destructive";
type Size = "default" | "sm" | "lg" | "icon";

const VARIANTS: Record<Variant, string> = {
  default: "bg-primary text-primary-foreground hover:opacity-90",
  secondary: "bg-secondary text-secondary-foreground hover:opacity-90",
  ghost: "hover:bg-muted",
  outline: "border border-border bg-card hover:bg-muted",
  destructive: "bg-red-600 text-white hover:bg-red-700",
};
const SIZES: Record<Size, string> = {
  default: "h-9 px-4 text-sm",
  sm: "h-8 px-3 text-xs",
  lg: "h-11 px-6 text-base",
  icon: "h-9 w-9",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: Size;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "default", size = "default", className, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={cn(
        "inline-flex items-center justify-center gap-2 rounded-xl font-medium transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50",
        VARIANTS[variant],
        SIZES[size],
        className,
      )}
      {...rest}
    />
  );
});

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input(
  { className, ...rest },
  ref,
) {
  return (
    <input
      ref={ref}
      className={cn(
        "h-9 w-full rounded-xl border border-input bg-background px-3 text-sm text-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring",
        className,
      )}
      {...rest}
    />
  );
});

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function Textarea(
  { className, ...rest },
  ref,
) {
  return (
    <textarea
      ref={ref}
      className={cn(
        "min-h-[72px] w-full rounded-xl border border-input bg-background px-3 py-2 text-sm text-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring",
        className,
      )}
      {...rest}
    />
  );
});

export function PathField(props: {
  label: string;
  value: string;
  placeholder?: string;
  actions: { label: string; onClick: () => void }[];
  onClear?: () => void;
}) {
  return (
    <label className="block space-y-1 text-sm">
      <span className="font-medium">{props.label}</span>
      <div className="flex gap-2">
        <Input readOnly value={props.value} placeholder={props.placeholder} aria-label={props.label} />
        {props.actions.map((a) => (
          <Button key={a.label} variant="outline" onClick={a.onClick}>
            {a.label}
          </Button>
        ))}
        {props.onClear && (
          <Button variant="ghost" disabled={props.value === ""} onClick={props.onClear}>
            Clear
          </Button>
        )}
      </div>
    </label>
  );
}

export function Alert({ variant = "default", children }: { variant?: "default" | "destructive"; children: ReactNode }) {
  return (
    <div
      role="alert"
      className={cn(
        "rounded-xl border p-3 text-sm",
        variant === "destructive" ? "border-red-300 bg-red-50 text-red-800" : "border-border bg-card",
      )}
    >
      {children}
    </div>
  );
}

export function Separator() {
  return <hr className="my-3 border-border" />;
}

export function Progress({ value }: { value: number }) {
  const v = Math.max(0, Math.min(100, value));
  return (
    <div
      className="h-2 w-full overflow-hidden rounded-full bg-muted"
      role="progressbar"
      aria-valuenow={v}
      aria-valuemin={0}
      aria-valuemax={100}
    >
      <div className="h-full bg-primary" style={{ width: `${v}%` }} />
    </div>
  );
}

export function LoadingPlaceholder({ title, text }: { title: string; text: string }) {
  return (
    <div className="tzor-elevated-panel m-6 rounded-2xl border border-border bg-card p-8">
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="mt-1 text-sm text-muted-foreground">{text}</p>
    </div>
  );
}

export function Switch(props: {
  label: string;
  description?: string;
  checked: boolean;
  disabled?: boolean;
  onChange?: (v: boolean) => void;
}) {
  return (
    <label className="flex items-start justify-between gap-4 py-2 text-sm">
      <span>
        <span className="block font-medium">{props.label}</span>
        {props.description && <span className="block text-muted-foreground">{props.description}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        aria-label={props.label}
        className="mt-1 h-4 w-4 accent-[hsl(var(--primary))]"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange?.(e.target.checked)}
      />
    </label>
  );
}

// True unless the page is hidden, so tools can pause their polling.
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const onChange = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, []);
  return visible;
}

export function Card({
  title,
  description,
  actions,
  children,
  className,
  ...rest
}: { title?: ReactNode; description?: ReactNode; actions?: ReactNode; children?: ReactNode; className?: string } & Omit<
  HTMLAttributes<HTMLElement>,
  "title"
>) {
  const titleId = useId();
  // A titled card is a region named by its title, unless it is given a name.
  const labelledBy =
    rest["aria-label"] === undefined && rest["aria-labelledby"] === undefined && title !== undefined
      ? titleId
      : undefined;
  return (
    <section
      className={cn(
        "tzor-elevated-panel space-y-3 rounded-2xl border border-border bg-card p-4 text-card-foreground",
        className,
      )}
      aria-labelledby={labelledBy}
      {...rest}
    >
      {(title !== undefined || actions !== undefined) && (
        <header className="flex flex-wrap items-start justify-between gap-2">
          <div>
            {title !== undefined && (
              <h3 id={titleId} className="text-base font-semibold">
                {title}
              </h3>
            )}
            {description !== undefined && <p className="text-xs text-muted-foreground">{description}</p>}
          </div>
          {actions}
        </header>
      )}
      {children}
    </section>
  );
}

// The four badge styles the tools name: emphasised, secondary, plain and alarm. The style is also
// the element's data-style, so a page test can read which one a badge has.
export type BadgeStyle = "emphasised" | "secondary" | "plain" | "alarm";
const BADGE_STYLES: Record<BadgeStyle, string> = {
  emphasised: "border-transparent bg-primary text-primary-foreground",
  secondary: "border-transparent bg-secondary text-secondary-foreground",
  plain: "border-border text-foreground",
  alarm: "border-transparent bg-red-600 text-white",
};

export function Badge({
  variant = "plain",
  className,
  children,
  title,
}: {
  variant?: BadgeStyle;
  className?: string;
  children: ReactNode;
  title?: string;
}) {
  return (
    <span
      data-style={variant}
      title={title}
      className={cn(
        "inline-flex items-center rounded-full border px-2 py-0.5 text-xs font-medium",
        BADGE_STYLES[variant],
        className,
      )}
    >
      {children}
    </span>
  );
}
