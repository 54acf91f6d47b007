// Texts that mark file and field names with backticks, as the descriptions do: shown with the
// names as code and without the marks, or without the marks where only plain text can go.
import type { ReactNode } from "react";

export function withCode(text: string): ReactNode[] {
  return text.split(/`([^`]+)`/).map((part, i) =>
    i % 2 === 1 ? (
      <code key={i} className="rounded bg-muted px-1 font-mono text-[0.9em]">
        {part}
      </code>
    ) : (
      part
    ),
  );
}

export const withoutMarks = (text: string): string => text.replace(/`([^`]+)`/g, "$1");
