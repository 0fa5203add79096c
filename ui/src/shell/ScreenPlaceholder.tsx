// Stand-in for a screen whose component is not built yet: says so plainly.
import "./ScreenPlaceholder.css";

export default function ScreenPlaceholder({ name }: { name: string }) {
  return (
    <div className="placeholder" data-testid={`placeholder-${name}`}>
      <div className="placeholder-box">
        <strong>{name}</strong>
        <span>This part of the interface is not built yet.</span>
      </div>
    </div>
  );
}
