// Which pages are near the visible part of the viewer's scrolling area: a page
// is painted once it comes within a screen of it and let go (its canvas freed)
// once it is more than two screens away, so a long document holds the canvases
// of a few screens only.
import { createContext, useContext, useEffect, useState, type RefObject } from "react";

export interface VisibilityWatcher {
  /** Calls `onChange` with whether the element should be painted, whenever that changes. */
  observe(el: Element, onChange: (wanted: boolean) => void): () => void;
  disconnect(): void;
}

export const NEAR_MARGIN = "100% 0px";
export const FAR_MARGIN = "200% 0px";

export function create_visibility_watcher(root: Element | null): VisibilityWatcher | null {
  if (typeof IntersectionObserver === "undefined") return null;
  interface Watch {
    near: boolean;
    far: boolean;
    wanted: boolean;
    onChange: (wanted: boolean) => void;
  }
  const watched = new Map<Element, Watch>();
  const update = (w: Watch) => {
    const wanted = w.near || (w.wanted && w.far);
    if (wanted !== w.wanted) {
      w.wanted = wanted;
      w.onChange(wanted);
    }
  };
  const near = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        const w = watched.get(e.target);
        if (!w) continue;
        w.near = e.isIntersecting;
        if (w.near) w.far = true;
        update(w);
      }
    },
    { root, rootMargin: NEAR_MARGIN },
  );
  const far = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        const w = watched.get(e.target);
        if (!w) continue;
        w.far = e.isIntersecting;
        update(w);
      }
    },
    { root, rootMargin: FAR_MARGIN },
  );
  return {
    observe(el, onChange) {
      watched.set(el, { near: false, far: false, wanted: false, onChange });
      near.observe(el);
      far.observe(el);
      return () => {
        watched.delete(el);
        near.unobserve(el);
        far.unobserve(el);
      };
    },
    disconnect() {
      near.disconnect();
      far.disconnect();
      watched.clear();
    },
  };
}

/** The nearest ancestor (or the element itself) set to scroll its content vertically; none for the page itself. */
export function scrolling_ancestor(el: Element | null): Element | null {
  for (let at = el; at && at !== document.body && at !== document.documentElement; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}

export const VisibilityContext = createContext<VisibilityWatcher | null>(null);

/** Whether the page in `ref` should be painted; always true where pages cannot be watched. */
export function useWantedOnScreen(ref: RefObject<Element | null>): boolean {
  const watcher = useContext(VisibilityContext);
  const [wanted, setWanted] = useState(watcher === null);
  useEffect(() => {
    const el = ref.current;
    if (!watcher || !el) {
      setWanted(true);
      return;
    }
    return watcher.observe(el, setWanted);
  }, [watcher, ref]);
  return wanted;
}
