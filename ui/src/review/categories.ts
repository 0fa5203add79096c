// The personal-data categories as the review screens show them: one colour per
// category (boxes, dots, chips) and its label. Unknown categories draw in grey.
import en from "../i18n/en";

export const UNKNOWN_CATEGORY_COLOR = "#6B7280";

// Six-digit upper-case hex, so that a two-digit alpha can be appended.
export const CATEGORY_COLORS: Readonly<Record<string, string>> = {
  PersonName: "#3B82F6",
  Email: "#3B82F6",
  PhoneNumber: "#3B82F6",
  Address: "#10B981",
  DateOfBirth: "#F59E0B",
  Date: "#F59E0B",
  MonetaryAmount: "#D97706",
  SocialSecurityNumber: "#EF4444",
  NationalId: "#8B5CF6",
  PassportNumber: "#8B5CF6",
  DriversLicense: "#8B5CF6",
  BankAccount: "#EF4444",
  CreditCard: "#EF4444",
  IBAN: "#EF4444",
  TaxId: "#EF4444",
  CaseNumber: "#8B5CF6",
  CourtFileNumber: "#8B5CF6",
  ClientId: "#8B5CF6",
  IpAddress: "#10B981",
  Url: "#10B981",
  LicensePlate: "#8B5CF6",
  MedicalRecordNumber: "#EF4444",
  CompanyName: "#0891B2",
};

// The English labels are the catalogue's own, so the two never drift apart.
const ENGLISH_LABELS: Readonly<Record<string, string>> = en.pii;

const has = (table: Readonly<Record<string, string>>, key: string) =>
  Object.prototype.hasOwnProperty.call(table, key);

/** The colour of a category, grey for one outside the table. */
export function category_color(category: string): string {
  return has(CATEGORY_COLORS, category) ? CATEGORY_COLORS[category] : UNKNOWN_CATEGORY_COLOR;
}

/** A translator as the i18n library hands it out; only the key is passed. */
export type Translate = (key: string) => string;

/**
 * The label of a category: the translation of "pii.<category>" when a translator
 * is given, else the built-in English label (undefined outside the table).
 */
export function category_display_name(category: string, t?: Translate): string | undefined {
  if (t) return t(`pii.${category}`);
  return has(ENGLISH_LABELS, category) ? ENGLISH_LABELS[category] : undefined;
}
