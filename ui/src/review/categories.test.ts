import { CATEGORY_COLORS, category_color, category_display_name } from "./categories";

describe("categories", () => {
  it.each([
    ["PersonName", "#3B82F6", "Name"],
    ["Address", "#10B981", "Address"],
    ["MonetaryAmount", "#D97706", "Money"],
    ["DriversLicense", "#8B5CF6", "Driver's License"],
    ["IBAN", "#EF4444", "IBAN"],
    ["CompanyName", "#0891B2", "Company"],
    ["Unknown", "#6B7280", undefined],
    ["toString", "#6B7280", undefined],
  ])("%s draws in %s and reads %s", (category, colour, label) => {
    expect(category_color(category)).toBe(colour);
    expect(category_display_name(category)).toBe(label);
  });

  it("has a six-digit upper-case colour for each of the 23 categories", () => {
    const colours = Object.values(CATEGORY_COLORS);
    expect(colours).toHaveLength(23);
    for (const c of colours) expect(c).toMatch(/^#[0-9A-F]{6}$/);
  });

  it("asks the translator for the pii key when one is given", () => {
    const t = (key: string) => `<${key}>`;
    expect(category_display_name("Email", t)).toBe("<pii.Email>");
    expect(category_display_name("Nope", t)).toBe("<pii.Nope>");
  });
});
