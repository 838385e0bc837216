import { useState } from "preact/hooks";
import { coverHues, coverImageUrl } from "./coverArt";

interface CoverArtProps {
  voiceId: string;
  size: number;
  /** Draws the five-bar glyph over the background. */
  glyph?: boolean;
  /** An empty cover, for "no voice". */
  empty?: boolean;
  className?: string;
}

const NOISE =
  "url(\"data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='96' height='96'><filter id='n'><feTurbulence type='fractalNoise' baseFrequency='0.9' numOctaves='2' stitchTiles='stitch'/></filter><rect width='100%' height='100%' filter='url(%23n)' opacity='0.55'/></svg>\")";

/** A voice's square cover: its image over a background generated from its id. */
export function CoverArt({ voiceId, size, glyph = false, empty = false, className = "" }: CoverArtProps) {
  const [imageFailed, setImageFailed] = useState(false);
  const box = { width: `${size}px`, height: `${size}px` };
  if (empty) return <div class={`qm-cover qm-cover-empty ${className}`} style={box} aria-hidden="true" />;

  const { hueA, hueB } = coverHues(voiceId);
  const a = `hsl(${hueA} 80% 38%)`;
  const b = `hsl(${hueB} 70% 30%)`;
  const background = [
    `radial-gradient(circle at 30% 25%, ${a} 0%, transparent 62%)`,
    `conic-gradient(from ${hueA}deg at 60% 60%, ${a}, ${b}, ${a}, ${b}, ${a})`,
  ].join(", ");
  return (
    <div
      class={`qm-cover ${className}`}
      style={{ ...box, background, boxShadow: `inset 0 0 ${Math.round(size * 0.4)}px rgba(0, 0, 0, 0.55)` }}
      aria-hidden="true"
    >
      <div class="qm-cover-scan" />
      <div class="qm-cover-grain" style={{ backgroundImage: NOISE }} />
      {glyph && (
        <div class="qm-cover-glyph">
          {[0.45, 0.8, 1, 0.65, 0.35].map((h, i) => (
            <span key={i} style={{ height: `${h * 100}%` }} />
          ))}
        </div>
      )}
      {!imageFailed && voiceId && (
        <img
          class="qm-cover-img"
          src={coverImageUrl(voiceId)}
          alt=""
          loading="lazy"
          decoding="async"
          onError={() => setImageFailed(true)}
        />
      )}
    </div>
  );
}
