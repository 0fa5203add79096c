// The narrow window's form of the review sidebar: a bottom sheet above the
// navigation bar, collapsed to its handle, opened and closed by a swipe on
// the handle (more than 30 px) or a tap on it.
import { useRef, type ReactNode } from "react";

export interface SidebarSheetProps {
  expanded: boolean;
  onExpandedChange: (expanded: boolean) => void;
  pressY: number;
  onPress: (y: number) => void;
  children: ReactNode;
}

const SWIPE_PX = 30;

export default function SidebarSheet({ expanded, onExpandedChange, pressY, onPress, children }: SidebarSheetProps) {
  // A release that swiped is not also a tap: the click after it is dropped.
  const swiped = useRef(false);
  const release = (y: number) => {
    const moved = y - pressY;
    swiped.current = Math.abs(moved) > SWIPE_PX;
    if (moved < -SWIPE_PX) onExpandedChange(true);
    else if (moved > SWIPE_PX) onExpandedChange(false);
  };
  return (
    <div className={`sidebar-sheet${expanded ? " sidebar-sheet-expanded" : ""}`} data-testid="sidebar-sheet">
      <div
        className="sidebar-sheet-handle"
        data-testid="sidebar-sheet-handle"
        onTouchStart={(e) => onPress(e.touches[0]?.clientY ?? 0)}
        onTouchEnd={(e) => release(e.changedTouches[0]?.clientY ?? pressY)}
        onMouseDown={(e) => onPress(e.clientY)}
        onMouseUp={(e) => release(e.clientY)}
        onClick={() => {
          if (swiped.current) {
            swiped.current = false;
            return;
          }
          onExpandedChange(!expanded);
        }}
      >
        <span className="sidebar-sheet-bar" />
      </div>
      <div className="sidebar-sheet-body">{children}</div>
    </div>
  );
}
