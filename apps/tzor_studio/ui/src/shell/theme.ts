// Light or dark: the class "dark" on the root element and the matching colour scheme.
export function applyColourScheme(root: HTMLElement, dark: boolean) {
  root.classList.toggle("dark", dark);
  root.style.colorScheme = dark ? "dark" : "light";
}
