// Building blocks of the answer schemas. Members the back end may write as null (its optional
// fields) are `nullish`; a record keeps only its listed members.
import { z } from "zod";

export const num = z.number();
export const int = z.number().int();
export const str = z.string();
export const bool = z.boolean();
export const nullableNum = z.number().nullish();
export const nullableStr = z.string().nullish();
export const nullableBool = z.boolean().nullish();

// A result the pages do not read: any answer passes and none is handed on.
export const NotRead = z.unknown().transform((): void => undefined);

// Commands that answer nothing: the desktop writes null.
export const Nothing = z.null().optional().transform((): null => null);
