// The refusal of an export: a reason the sidebar shows translated, raised
// where an export would write an unsafe or incomplete file.

/** A refusal the sidebar shows translated: `key` is a catalogue key. */
export class ExportRefusal extends Error {
  readonly key: string;
  readonly params: Record<string, string | number>;
  constructor(key: string, message: string, params: Record<string, string | number> = {}) {
    super(message);
    this.name = "ExportRefusal";
    this.key = key;
    this.params = params;
  }
}
