// One highlight box over a finding on a page, in its category's colour: filled
// more strongly once approved, ringed when selected.
import { memo } from "react";
import "./HighlightBox.css";

export interface HighlightBoxProps {
  redactionId: string;
  rect: { x: number; y: number; width: number; height: number };
  color: string;
  approved: boolean;
  selected: boolean;
  /** The PDF view rings the selected box with a glow. */
  glow: boolean;
  title: string;
  /** In advanced mode boxes let the pointer through to the text beneath. */
  advancedMode: boolean;
  onSelect: (id: string) => void;
}

function HighlightBox({ redactionId, rect, color, approved, selected, glow, title, advancedMode, onSelect }: HighlightBoxProps) {
  return (
    <div
      className="page-box"
      data-testid="highlight-box"
      data-redaction-id={redactionId}
      title={title}
      onClick={() => onSelect(redactionId)}
      style={{
        left: rect.x,
        top: rect.y,
        width: rect.width,
        height: rect.height,
        backgroundColor: `${color}${approved ? "55" : "30"}`,
        border: selected ? `2px solid ${color}` : `1px solid ${color}80`,
        boxShadow: selected && glow ? `0 0 0 2px ${color}40` : "none",
        zIndex: selected ? 10 : 1,
        pointerEvents: advancedMode ? "none" : "auto",
      }}
    />
  );
}

export default memo(HighlightBox);
