// A press on a control inside a row or card is the control's: it neither focuses the row nor
// starts a card drag.
const INTERACTIVE =
  'button, input, select, textarea, a[href], [contenteditable=""], [contenteditable="true"], [data-no-card-drag="true"]';

export function isInteractiveTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(INTERACTIVE) !== null;
}
