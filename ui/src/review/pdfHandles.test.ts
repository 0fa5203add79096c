import { handed_up, hold_for_view, live_pdf_handles, while_in_use } from "./pdfHandles";

const settle = () => new Promise((r) => setTimeout(r, 0));
const doc = () => {
  const d = { destroyed: 0, destroy: () => void d.destroyed++ };
  return d;
};

describe("PDF handles", () => {
  it("destroys a handle once no view, no held export function and no running call needs it", async () => {
    const a = doc();
    const b = doc();
    const endA = hold_for_view(a);
    handed_up(a);
    endA();
    await settle();
    expect(a.destroyed).toBe(0); // the shell still holds its export functions

    let finish!: () => void;
    const call = while_in_use(a, () => new Promise<void>((r) => (finish = r)));
    const endB = hold_for_view(b);
    handed_up(b);
    await settle();
    expect(a.destroyed).toBe(0); // an export on it is running
    finish();
    await call;
    await settle();
    expect(a.destroyed).toBe(1);

    endB();
    endB();
    await settle();
    expect(b.destroyed).toBe(0);
    handed_up(null);
    await settle();
    expect([a.destroyed, b.destroyed, live_pdf_handles()]).toEqual([1, 1, 0]);
  });
});

