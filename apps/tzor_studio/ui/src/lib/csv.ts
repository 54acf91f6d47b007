// One CSV cell rule for every export. Outside input (payloads, names from the open API) can hold
// text a spreadsheet would run as a formula: such a text cell gets a leading apostrophe unless it
// is a plain decimal number. A cell with a quote, comma, LF or CR is quoted, inner quotes
// doubled. Numbers and flags pass unchanged; line ends stay each export's own.

const FORMULA_START = /^[=+\-@\t\r]/;
const PLAIN_DECIMAL = /^[+-]?\d+(\.\d+)?$/;

export function csvCell(value: string | number | boolean | null | undefined): string {
  if (value === null || value === undefined) return "";
  let text = String(value);
  if (typeof value === "string" && FORMULA_START.test(text) && !PLAIN_DECIMAL.test(text)) text = `'${text}`;
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function csvLine(cells: (string | number | boolean | null | undefined)[]): string {
  return cells.map(csvCell).join(",");
}
