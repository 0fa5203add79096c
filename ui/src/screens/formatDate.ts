// Dates of stored records as the screens show them: the calendar date of an
// RFC 3339 time in the machine's time zone, in the numeric date format of
// the interface's language. A language value that is not a valid locale tag
// (it comes from local storage) formats as "en" instead of failing.
export function localDate(createdAt: string, language: string | undefined): string {
  const when = new Date(createdAt);
  try {
    return when.toLocaleDateString(language || "en");
  } catch {
    return when.toLocaleDateString("en");
  }
}
