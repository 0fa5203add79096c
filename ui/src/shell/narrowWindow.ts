// Narrow window: a viewport less than 768 CSS pixels wide, the exact
// complement of the style sheets' wide rules (min-width: 768px). Where no
// window exists, the window counts as wide.
import { useSyncExternalStore } from "react";

export const NARROW_QUERY = "not all and (min-width: 768px)";

const query = () => (typeof window !== "undefined" && window.matchMedia ? window.matchMedia(NARROW_QUERY) : null);

// Tested at the moment of asking (the upload screen asks at each click).
export const isNarrowNow = () => query()?.matches ?? false;

function subscribe(onChange: () => void) {
  const q = query();
  q?.addEventListener("change", onChange);
  return () => q?.removeEventListener("change", onChange);
}

export function useNarrowWindow(): boolean {
  return useSyncExternalStore(subscribe, isNarrowNow, () => false);
}
